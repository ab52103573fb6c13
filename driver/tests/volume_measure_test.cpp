// The read-speed measurement of a volume, run on a work item against a fake volume on the fake clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/driver_pool.h"
#include "driver/tests/fake_volume_device.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "driver/volume_info.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/pool.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/work_item.h"

namespace {

using zv::test::FakeVolumeDevice;

constexpr LONGLONG TICK = 156'250;  // one clock tick, 15.625 ms
constexpr ULONG BLOCK = 4 * 1024 * 1024;
constexpr std::u16string_view NAME = u"\\Device\\HarddiskVolume7";

class MeasureSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes this thread's own object exist before the snapshot is taken, so that it isn't reported
    // as a leak afterwards.
    PsGetCurrentThread();
    leaks = zvnt::PoolSnapshot();
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    TimeBaseInitialize();
    driver = zvnt::CreateDriverObject(u"\\Driver\\Zenvar");
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &control), STATUS_SUCCESS);
  }
  // The order matters. The workers must be idle before the table entry goes, the entry goes before
  // the fake device it points to, and the trace channel is destroyed before the leak check because
  // its prefix is a pool allocation.
  void TearDown() override {
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    if (volume) table.RemoveItem(volume->Device());
    volume.reset();
    IoDeleteDevice(control);
    ObDereferenceObject(driver);
    etrace.Destroy();
    // The worker threads keep their own thread objects for their life.
    for (const zvnt::PoolTagUsage& leak : leaks.Leaks()) {
      if (leak.tag != zvnt::PoolTag("Thre")) ADD_FAILURE() << leaks.Describe();
    }
  }

  // The fake device is always called NAME, while deviceName goes only to the table. Passing
  // another name therefore gives a table entry whose device can't be opened, which the failure
  // test uses.
  zv::VolumeId Mount(ULONGLONG size, ULONG sectorSize = 512, std::u16string_view deviceName = NAME) {
    volume = std::make_unique<FakeVolumeDevice>(NAME, size, sectorSize, clock);
    table.AddItem(volume->Device(), 0, 0x77, u"DATA", deviceName);
    return table.FindItem(volume->Device())->Id();
  }
  zv::MeasureReply Command(zv::VolumeId id, ULONG command, ULONG durationMs = 0) {
    return table.MeasureCommand(id, command, durationMs, control);
  }
  // Waits (bounded) until the running measurement has finished.
  void Finish() { ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle()); }

  zvnt::FakeClock clock;
  // Declared after clock, which it refers to, so it is destroyed first.
  zvnt::ScopedClock useClock{clock};
  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT control = nullptr;
  std::unique_ptr<FakeVolumeDevice> volume;
  CVolumeInfo table;
};

void ExpectReply(const zv::MeasureReply& r, ULONG seek, ULONG speed, ULONG progress) {
  EXPECT_EQ(r.SeekTime, seek);
  EXPECT_EQ(r.ReadSpeed, speed);
  EXPECT_EQ(r.Progress, progress);
}

// With one tick of 15.625 ms per read, the number of reads stands for elapsed time, and the
// expected counts and speeds below can be worked out exactly.
TEST_F(MeasureSpeed, HalfTheTimeReadsBlocksFromTheStartAndHalfSingleSectorsInTheLowerHalf) {
  const zv::VolumeId id = Mount(64ull << 20);  // 16 blocks: the sequential reads wrap at its end
  volume->SetLatency(TICK, 0);                 // every read takes one tick
  ExpectReply(Command(id, zv::DIO_MS_START, 2000), 0, 0, 1);
  Finish();

  ULONG sequential = 0;
  ULONG random = 0;
  ULONGLONG full = 0;
  for (const FakeVolumeDevice::Read& r : volume->Reads()) {
    if (r.Length == BLOCK) {
      EXPECT_EQ(random, 0u) << "a block read after the first sector read";
      EXPECT_EQ(r.Offset % BLOCK, 0);
      ++sequential;
      // Counts the block reads that start inside the volume. The 17th read of a pass starts at 64
      // MB and delivers nothing before the offset returns to zero, so 64 reads are three passes of
      // 17 plus 13, with 3 * 16 + 13 = 61 full blocks.
      full += r.Offset < (64 << 20);
    } else {
      EXPECT_EQ(r.Length, 512u);
      EXPECT_EQ(r.Offset % 512, 0);
      EXPECT_LT(r.Offset, 32 << 20);  // below half of the highest offset reached
      ++random;
    }
  }
  // 1000 ms of block reads, then single sectors until the progress reaches 99: 98% of 2 s in all.
  EXPECT_EQ(sequential, 64u);
  // 64 + 62 = 126 ticks are 1968.75 ms, 98% of the duration, which is reported as 99 since the
  // progress is the percentage plus one. After 125 ticks, 1953.125 ms, it would still be 97% and
  // one more read would follow.
  EXPECT_EQ(random, 62u);
  const ULONGLONG sequentialTime = sequential * TICK;
  // Bytes * 10'000 over 100 ns units gives bytes per millisecond; the 1 added to the divisor keeps
  // it from being zero. Here 61 blocks in 10'000'000 units give 255'852.
  const ULONG speed = static_cast<ULONG>(full * BLOCK * 10'000 / (sequentialTime + 1));
  const ULONGLONG seeks = random;
  // The time the sectors themselves take at the sequential speed, in 100 ns units: 317'440'000 /
  // 255'853 = 1240. It is taken off so that only the positioning time remains.
  const ULONGLONG transfer = 512 * 10'000 * seeks / (speed + 1);
  // Ten units of 100 ns make a microsecond, hence seeks * 10: (9'687'500 - 1240) / 621 = 15'597, a
  // little under the tick of 15'625.
  const ULONG seek = static_cast<ULONG>((random * TICK - transfer) / (seeks * 10 + 1));
  ExpectReply(Command(id, 50), seek, speed, 100);
  EXPECT_NEAR(speed, 268'435 * 61 / 64, 1);  // 4 MB per tick, less the reads that met the end
  EXPECT_NEAR(seek, 15'625, 50);             // a tick per sector read
  EXPECT_NE(debugger.All().find("zvdrv: CVolumeInfoItem:MeasureSpeed: Complete Read 0 " +
                                std::to_string(full * BLOCK) + " bytes, Seek count 62 (Speed " + std::to_string(speed) +
                                ", Seek " + std::to_string(seek) + ", TimeReadOnSeek 0)\n"),
            std::string::npos);
}

// The tenth read is held, so the measurement is certainly running when the stop arrives. That read
// still completes after Resume and is counted: 10 blocks of 4 MB are the 41'943'040 bytes in the
// trace.
TEST_F(MeasureSpeed, StopWhileRunningAnswersZerosAndEndsTheReads) {
  const zv::VolumeId id = Mount(64ull << 20);
  volume->SetLatency(TICK, 0);
  volume->HoldRead(10);
  Command(id, zv::DIO_MS_START, 2000);
  ASSERT_TRUE(volume->WaitUntilHeld());
  const zv::MeasureReply running = Command(id, 1);
  EXPECT_GE(running.Progress, 1u);
  EXPECT_LT(running.Progress, 100u);
  // Answered while the read is still held: a stop doesn't wait for the work item, so Finish is
  // needed before the reads can be counted.
  ExpectReply(Command(id, zv::DIO_MS_STOP), 0, 0, 100);
  volume->Resume();
  Finish();
  EXPECT_EQ(volume->Reads().size(), 10u);
  EXPECT_NE(debugger.All().find("zvdrv: CVolumeInfoItem:MeasureSpeed: Read 0 41943040 bytes, Seek count 0\n"),
            std::string::npos);
  const zv::MeasureReply after = Command(id, 0xFFFFFFFF);  // a stop after the end gives the results
  EXPECT_EQ(after.Progress, 100u);
  EXPECT_GT(after.ReadSpeed, 0u);
}

// Holding the fifth read freezes the fake clock's progress, so the refused start and the poll
// after it must give equal answers.
TEST_F(MeasureSpeed, StartWhileOneRunsStartsNothingAndAnswersAsAPoll) {
  const zv::VolumeId id = Mount(64ull << 20);
  volume->SetLatency(TICK, 0);
  volume->HoldRead(5);
  ExpectReply(Command(id, zv::DIO_MS_START, 2000), 0, 0, 1);
  ASSERT_TRUE(volume->WaitUntilHeld());
  const zv::MeasureReply second = Command(id, zv::DIO_MS_START, 60000);
  const zv::MeasureReply poll = Command(id, 1);
  ExpectReply(second, poll.SeekTime, poll.ReadSpeed, poll.Progress);
  EXPECT_LT(second.Progress, 100u);
  Command(id, zv::DIO_MS_STOP);
  // Stopped but still winding down: another start is still refused.
  EXPECT_EQ(Command(id, zv::DIO_MS_START, 2000).Progress, 100u);
  volume->Resume();
  Finish();
  // The number of opens shows that neither of the two refused starts began a measurement of its
  // own.
  EXPECT_EQ(volume->Opens(), 1u);

  ExpectReply(Command(id, zv::DIO_MS_START, 2000), 0, 0, 1);  // once it has ended, a new one starts
  Finish();
  EXPECT_EQ(volume->Opens(), 2u);
  EXPECT_EQ(Command(id, 1).Progress, 100u);
}

// Values are chosen to pass 32 bits: the duration is the largest ULONG, 4'294'967 s, and half of
// it is 2'147'483 s. 2147 reads of 1000 s fall short of that, so the 2148th is the last block
// read.
TEST_F(MeasureSpeed, LongestDurationAndVolumesBeyond4GBKeepTheArithmeticWhole) {
  const zv::VolumeId id = Mount(1ull << 42);
  volume->SetLatency(10'000'000'000LL, 0);  // 1000 s a read: the sequential half of 49 days ends after 2148 reads
  const ULONG sequentialReads = 2148;
  volume->HoldRead(sequentialReads + 40);
  ExpectReply(Command(id, zv::DIO_MS_START, 0xFFFFFFFF), 0, 0, 1);
  ASSERT_TRUE(volume->WaitUntilHeld(60'000));
  // About 2'187'000 s of 4'294'967 s have gone by, 50% when rounded down, plus one.
  EXPECT_EQ(Command(id, 1).Progress, 51u);  // half of the duration, plus one
  ExpectReply(Command(id, zv::DIO_MS_STOP), 0, 0, 100);
  volume->Resume();
  Finish();

  const auto reads = volume->Reads();
  ASSERT_EQ(reads.size(), sequentialReads + 40);
  // 2148 blocks are 9'009'364'992 bytes. Half of that, 4'504'682'496, lies just above 2^32, so
  // sector offsets may pass 4 GB, which a 32-bit offset could not show.
  const ULONGLONG highest = static_cast<ULONGLONG>(sequentialReads) * BLOCK;  // past 2^33
  bool beyond4G = false;
  for (std::size_t i = sequentialReads + 1; i < reads.size(); ++i) {
    EXPECT_LT(static_cast<ULONGLONG>(reads[i].Offset), highest / 2);
    EXPECT_EQ(reads[i].Offset % 512, 0);
    beyond4G |= reads[i].Offset >= (1LL << 32);
  }
  EXPECT_TRUE(beyond4G);
  const zv::MeasureReply result = Command(id, 1);
  const ULONGLONG sequentialTime = sequentialReads * 10'000'000'000ULL;
  // Rounds down to 4 bytes per millisecond, so the transfer time below is divided by 5.
  EXPECT_EQ(result.ReadSpeed, highest * 10'000 / (sequentialTime + 1));
  const ULONGLONG seeks = 40;  // the held read too: it completed after the stop
  const ULONGLONG transfer = 512 * 10'000 * seeks / (result.ReadSpeed + 1);
  EXPECT_EQ(result.SeekTime, (seeks * 10'000'000'000ULL - transfer) / (seeks * 10 + 1));  // about 1000 s in µs
}

// Each case makes one step of the measurement fail, then checks that a poll gives zeros with
// progress 100 and that the volume accepts another start.
TEST_F(MeasureSpeed, FailuresEndWithProgress100AndATrace) {
  struct Case {
    const char* what;
    ULONGLONG size;
    std::u16string_view deviceName;
    NTSTATUS sizeQuery;
    ULONG failPoolTag;
    // Which allocation with failPoolTag fails, counted from the start command; 0 injects no
    // failure.
    ULONG failNth;
    const char* trace;
    ULONG startProgress;
  };
  // Without a work item the start itself fails and answers 100 at once. In the other cases the
  // start is accepted with 1 and the failure shows up later, in the trace and the next poll.
  const Case cases[] = {
      {"no such device", 64ull << 20, u"\\Device\\Gone", STATUS_SUCCESS, 0, 0,
       "CVolumeInfoItem:MeasureSpeed: Open file failed", 1},
      {"size query fails", 64ull << 20, NAME, STATUS_IO_DEVICE_ERROR, 0, 0,
       "CVolumeInfoItem:MeasureSpeed: Volume information failed", 1},
      {"no read buffer", 64ull << 20, NAME, STATUS_SUCCESS, ZV_POOL_TAG, 2,
       "CVolumeInfoItem:MeasureSpeed: Allocate buffer failed", 1},
      {"volume smaller than a block", 1 << 20, NAME, STATUS_SUCCESS, 0, 0,
       "CVolumeInfoItem:MeasureSpeed: error reading file", 1},
      {"no work item", 64ull << 20, NAME, STATUS_SUCCESS, zvnt::PoolTag("IoWk"), 1, nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    debugger.Clear();
    const zv::VolumeId id = Mount(c.size, 512, c.deviceName);
    volume->SetLatency(TICK, 0);
    volume->FailSizeQuery(c.sizeQuery);
    // Armed after Mount, so the table's own allocations for the new entry aren't counted.
    if (c.failNth != 0) zvnt::FailNthPoolAllocation(c.failNth, c.failPoolTag);
    EXPECT_EQ(Command(id, zv::DIO_MS_START, 2000).Progress, c.startProgress);
    Finish();
    zvnt::ClearPoolFailure();
    ExpectReply(Command(id, 1), 0, 0, 100);
    if (c.trace != nullptr) {
      EXPECT_NE(debugger.All().find(c.trace), std::string::npos) << debugger.All();
    }
    ExpectReply(Command(id, zv::DIO_MS_START, 2000), 0, 0, 1);  // nothing was left behind
    Command(id, zv::DIO_MS_STOP);
    Finish();
    // Removed here because the next case mounts a new device; the entry must go before the device
    // it points to.
    table.RemoveItem(volume->Device());
    volume.reset();
  }
}

}  // namespace
