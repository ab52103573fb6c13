// The raw read-speed measurement of a volume: half of the time sequential reads of 4 MB from its start, half
// single-sector reads at random offsets in the lower half of what the sequential reads covered. It runs on a
// work item and meets the control requests only through the item's progress and its two results.
#include <algorithm>
#include <limits>

#include "driver/driver_pool.h"
#include "driver/sync_request.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "driver/volume_info.h"
#include "platform/nt/file_information.h"
#include "platform/nt/irql.h"
#include "platform/nt/rtl_random.h"
#include "platform/nt/work_item.h"

namespace {

__extension__ typedef unsigned __int128 UInt128;

// The progress at which the measurement leaves its loop; only a stop raises it to DIO_MS_DONE before the end.
constexpr ULONG MEASURE_LAST_PROGRESS = 99;
constexpr ULONGLONG RANDOM_RANGE = 0xFFFFFFFF;
// Any seed serves: the offsets only need to scatter.
constexpr ULONG MEASURE_SEED = 0x2F6B1C35;

struct MeasureJob {
  PIO_WORKITEM WorkItem;
  CVolumeInfoItem* Item;  // acquired for the job's life
  ULONG DurationMs;
};

ULONG Clamp32(UInt128 value) {
  return value < std::numeric_limits<ULONG>::max() ? static_cast<ULONG>(value) : std::numeric_limits<ULONG>::max();
}

// r (below 2^31) scaled onto [0, highest / 2), on a sector boundary. The product needs 95 bits.
ULONGLONG RandomOffset(ULONG r, ULONGLONG highest, ULONG sectorSize) {
  const ULONGLONG offset = static_cast<ULONGLONG>(static_cast<UInt128>(r) * highest / RANDOM_RANGE);
  return offset / sectorSize * sectorSize;
}

}  // namespace

zv::MeasureReply CVolumeInfo::MeasureCommand(zv::VolumeId id, ULONG command, ULONG durationMs,
                                             PDEVICE_OBJECT workDevice) {
  VolumeItemRef item = FindItem(id);
  if (!item) return zv::MeasureReply{0, 0, zv::DIO_MS_DONE};
  const auto poll = [&item] {
    return zv::MeasureReply{item->m_measuredSeek.load(), item->m_measuredSpeed.load(),
                            std::min(item->m_measureProgress.load(), zv::DIO_MS_DONE)};
  };

  if (command == zv::DIO_MS_START) {
    bool idle = false;
    if (!item->m_measuring.compare_exchange_strong(idle, true)) return poll();
    item->m_measuredSpeed = 0;
    item->m_measuredSeek = 0;
    item->m_measureProgress = 1;
    auto* job = static_cast<MeasureJob*>(ZvAllocatePool(sizeof(MeasureJob)));
    PIO_WORKITEM workItem = job != nullptr ? IoAllocateWorkItem(workDevice) : nullptr;
    if (workItem == nullptr) {
      ZvFreePool(job);
      item->m_measureProgress = zv::DIO_MS_DONE;
      item->m_measuring = false;
      return zv::MeasureReply{0, 0, zv::DIO_MS_DONE};
    }
    *job = MeasureJob{workItem, item.Detach(), durationMs};
    IoQueueWorkItem(workItem, &CVolumeInfoItem::MeasureWorkItem, DelayedWorkQueue, job);
    return zv::MeasureReply{0, 0, 1};
  }
  if (command < zv::DIO_MS_STOP) return poll();

  // Exactly one of the stop and the measuring work item sees the measurement as still running.
  if (item->m_measureProgress.exchange(zv::DIO_MS_DONE) < zv::DIO_MS_DONE) {
    return zv::MeasureReply{0, 0, zv::DIO_MS_DONE};
  }
  return poll();
}

void CVolumeInfoItem::MeasureWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* job = static_cast<MeasureJob*>(context);
  CVolumeInfoItem* item = job->Item;
  item->MeasureSpeed(job->DurationMs);
  IoFreeWorkItem(job->WorkItem);
  ZvFreePool(job);
  item->m_measuring = false;
  VolumeItemRef release(item);
}

void CVolumeInfoItem::MeasureSpeed(ULONG durationMs) {
  PAGED_CODE();
  UNICODE_STRING name = DeviceNameString();
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  FILE_FS_SIZE_INFORMATION size{};
  PVOID buffer = nullptr;
  ULONGLONG bufferSize = 0;
  if (!NT_SUCCESS(OpenVolumeSharingAll(&name, FILE_READ_DATA | SYNCHRONIZE,
                                       FILE_NO_INTERMEDIATE_BUFFERING | FILE_SYNCHRONOUS_IO_NONALERT, &file,
                                       &device))) {
    file = nullptr;
    etrace.Write(TRACE_WARNING, "CVolumeInfoItem:MeasureSpeed: Open file failed\n");
  } else if (!NT_SUCCESS(QueryVolumeInformation(device, file, FileFsSizeInformation, &size, sizeof size)) ||
             size.BytesPerSector == 0) {
    etrace.Write(TRACE_WARNING, "CVolumeInfoItem:MeasureSpeed: Volume information failed\n");
  } else if ((bufferSize = (MEASURE_READ_SIZE + static_cast<ULONGLONG>(size.BytesPerSector) - 1) /
                           size.BytesPerSector * size.BytesPerSector) > std::numeric_limits<ULONG>::max() ||
             (buffer = ZvAllocatePool(bufferSize, true)) == nullptr) {
    etrace.Write(TRACE_WARNING, "CVolumeInfoItem:MeasureSpeed: Allocate buffer failed\n");
  } else {
    MeasureReads(device, file, size.BytesPerSector, buffer, static_cast<ULONG>(bufferSize), durationMs);
  }
  ZvFreePool(buffer);
  if (file != nullptr) ObDereferenceObject(file);
  m_measureProgress = zv::DIO_MS_DONE;
}

void CVolumeInfoItem::MeasureReads(PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG sectorSize, PVOID buffer,
                                   ULONG bufferSize, ULONG durationMs) {
  // Every duration a caller can send, in 64 bits.
  const LONGLONG halfDuration = static_cast<LONGLONG>(durationMs) * 10'000 / 2;
  const LONGLONG percent = static_cast<LONGLONG>(durationMs) * 100 + 1;
  ULONG seed = MEASURE_SEED;
  ULONG readSize = bufferSize;
  bool randomPhase = false;
  ULONGLONG offset = 0;
  ULONGLONG total = 0;
  ULONGLONG highest = 0;
  ULONG seeks = 0;
  LONGLONG sequentialTime = 0;
  LONGLONG randomTime = 0;
  LONGLONG clockStart = TimeBaseNow();

  while (m_measureProgress.load() < MEASURE_LAST_PROGRESS) {
    ULONG_PTR transferred = 0;
    const NTSTATUS status =
        ReadSynchronous(device, file, buffer, readSize, static_cast<LONGLONG>(offset), &transferred);
    if (NT_SUCCESS(status) && transferred == readSize) {
      if (!randomPhase) {
        offset += readSize;
        total += readSize;
        highest = std::max(highest, offset);
      } else {
        offset = RandomOffset(RtlRandom(&seed), highest, sectorSize);
        ++seeks;
      }
    } else if (offset == 0) {
      etrace.Write(TRACE_INFORMATION, "CVolumeInfoItem:MeasureSpeed: error reading file\n");
      break;
    } else {
      offset = 0;  // the end of the volume
    }

    const LONGLONG elapsed = TimeBaseElapsed(clockStart);
    if (!randomPhase) {
      sequentialTime = elapsed;
      if (sequentialTime >= halfDuration) {
        clockStart = TimeBaseNow();
        offset = 0;
        readSize = sectorSize;
        randomPhase = true;
      }
    } else {
      randomTime = elapsed;
    }

    const ULONG progress =
        static_cast<ULONG>(std::min<LONGLONG>(MEASURE_LAST_PROGRESS, (sequentialTime + randomTime) / percent + 1));
    // A stop that came meanwhile is never written over.
    ULONG current = m_measureProgress.load();
    do {
      if (current >= MEASURE_LAST_PROGRESS) break;
    } while (!m_measureProgress.compare_exchange_weak(current, progress));
    if (current >= MEASURE_LAST_PROGRESS) {
      etrace.Write(TRACE_INFORMATION, "CVolumeInfoItem:MeasureSpeed: Read %lu %lu bytes, Seek count %lu\n",
                   static_cast<ULONG>(total >> 32), static_cast<ULONG>(total), seeks);
      break;
    }
  }

  // Bytes per 100 ns × 10000 = bytes per millisecond; the transfer time of the random reads in 100 ns.
  const ULONG speed = Clamp32(static_cast<UInt128>(total) * 10'000 / (static_cast<ULONGLONG>(sequentialTime) + 1));
  const UInt128 transferTime = static_cast<UInt128>(sectorSize) * 10'000 * seeks / (static_cast<ULONGLONG>(speed) + 1);
  const UInt128 seekingTime = static_cast<ULONGLONG>(randomTime);
  const ULONG seek = Clamp32((seekingTime - (transferTime < seekingTime ? transferTime : 0)) /
                             (static_cast<UInt128>(seeks) * 10 + 1));
  m_measuredSpeed = speed;
  m_measuredSeek = seek;
  etrace.Write(TRACE_INFORMATION,
               "CVolumeInfoItem:MeasureSpeed: Complete Read %lu %lu bytes, Seek count %lu (Speed %lu, Seek %lu, "
               "TimeReadOnSeek %lu)\n",
               static_cast<ULONG>(total >> 32), static_cast<ULONG>(total), seeks, speed, seek,
               Clamp32(transferTime / 10'000));
}
