/*
 * Fills the cache files from a ranked record list while the driver has let go of them. Run fetches
 * the list, tells a linked driver to reset its caches, waits for the release, then calls
 * BuildCache slice by slice until it is done or MayGoOn refuses. The files are closed before
 * caching is switched on again. The list is shared working state: a FileSize of 0 takes a record
 * out for the devices still to come. ValidateDevice reorders the front of the list and cleans up a
 * device before its first record is tried.
 */
#include "service/build_pass.h"

#include "common/driver_requests.h"
#include "platform/win32/sync_api.h"
#include "service/cache_now_event.h"
#include "service/stat_database.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace zv {

namespace {

constexpr std::size_t kRecordsPerSlice = 128;
// Weighs so much that 8001 rows without a candidate (80,010,000) pass kMaxLayoutDrift on their
// own.
constexpr std::int64_t kMissingRowWeight = 10000;
constexpr std::int64_t kLoadOrderSlack = 64;
constexpr std::int64_t kMaxLayoutDrift = 80000000;

// Switches caching back on and ends the build request on every way out of a pass.
class PassGuard {
 public:
  explicit PassGuard(HANDLE event) : m_event(event) {}
  // The Try form is used because a throw from a destructor during unwinding would end the process.
  ~PassGuard() {
    if (m_cachingOff) SignalRequest().TrySignal(DIO_NT_LOOKUP_CACHE);
    ResetEvent(m_event);
  }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;

  void CachingOff() { m_cachingOff = true; }
  void CachingOn() { m_cachingOff = false; }

 private:
  HANDLE m_event;
  bool m_cachingOff = false;
};

// A NUL-terminated text field of a packed record, read without taking the address of a packed member.
template <std::size_t N>
std::u16string TextAt(const void* record, std::size_t offset) {
  WCHAR units[N];
  std::memcpy(units, static_cast<const BYTE*>(record) + offset, sizeof units);
  std::size_t length = 0;
  while (length < N && units[length] != u'\0') ++length;
  return std::u16string(units, length);
}

// Puts the volume's device name in place of the cache path's first two characters, so no drive
// letter is needed: \Device\HarddiskVolume2 and C:\a.dat give
// \\?\GLOBALROOT\Device\HarddiskVolume2\a.dat.
std::u16string CacheFilePath(const DioVolumeList& list, int slot) {
  constexpr std::size_t slotOffset = offsetof(DioVolumeList, Slots);
  const std::size_t deviceOffset = slotOffset + sizeof(DioVolumeSlot) * slot + offsetof(DioVolumeSlot, DeviceName);
  const std::u16string device = TextAt<65>(&list, deviceOffset);
  const std::u16string cachePath = TextAt<64>(&list, offsetof(DioVolumeList, CachePath));
  return u"\\\\?\\GLOBALROOT" + device + (cachePath.size() > 2 ? cachePath.substr(2) : std::u16string());
}

}  // namespace

// The result holds references, so the database, record, idle test and clock must outlive the pass.
BuildPassServices StatDatabaseBuildServices(CStatDatabase& database, ICacheBuilderStat& builderStat,
                                            IIdleDetection& idle, HANDLE cacheNowEvent, IBuildClock& clock) {
  return BuildPassServices{
      [&database](std::vector<BestRecord>& list) { database.getBestRecords(list); },
      [&database](const BestRecord& record) { return database.GetFileFullPath(record); },
      builderStat,
      idle,
      cacheNowEvent,
      clock};
}

CCacheBuildPass::CCacheBuildPass(BuildPassServices services, BuildPassRequests requests)
    : m_services(std::move(services)), m_requests(requests) {}

bool CCacheBuildPass::EventHolds() const { return CacheNowEventHolds(m_services.cacheNowEvent); }

bool CCacheBuildPass::MayGoOn(bool manual) {
  // Asked between slices. Only an automatic build needs an idle machine. Pause is compared with
  // its value at the start, so a build begun while paused runs on until the request changes.
  return EventHolds() && (manual || m_services.idle.IsMachineIdle(true)) && m_requests.stop.load() == 0 &&
         m_requests.pause.load() == m_requests.pauseState;
}

CacheDevices CCacheBuildPass::MakeDevices() const {
  CacheDevices devices;
  for (auto& device : devices) device = std::make_unique<CCacheDevice>(m_services.fullPath, m_services.clock);
  return devices;
}

bool CCacheBuildPass::Run(bool manual, bool linked) {
  // Declared first and so destroyed last: even when a request throws, the devices close their
  // files before caching comes back on.
  PassGuard guard(m_services.cacheNowEvent);
  std::vector<BestRecord> list;
  m_services.getBestRecords(list);
  if (linked) {
    // Set before the request, so that a throw from Signal still gets caching switched on.
    guard.CachingOff();
    SignalRequest().Signal(DIO_NT_RESET_CACHE);
  }
  bool finished = false;
  // A cache the driver may still hold is never written.
  if (WaitForRelease()) {
    CacheDevices devices = MakeDevices();
    const int count = OpenCacheDevices(devices);
    int devicePosition = 0;
    std::size_t recordPosition = 0;
    while (!finished && MayGoOn(manual))
      finished = !BuildCache(list, devices, count, devicePosition, recordPosition);
    for (int i = 0; i < count && m_requests.stop.load() == 0 && EventHolds(); ++i)
      if (manual) devices[i]->MeasureRandomReadSpeed(true);
    for (auto& device : devices) device.reset();  // each closes its file: measured, sorted, written
  }
  if (linked) {
    SignalRequest().Signal(DIO_NT_LOOKUP_CACHE);
    guard.CachingOn();
  }
  return finished;
}

bool CCacheBuildPass::WaitForRelease() {
  const DWORD start = m_services.clock.GetTickCount();
  for (;;) {
    VolumeListRequest request;
    if (request.Query(DIO_NT_ENUM_VOLUMES_EX) == 0) return false;
    if (request.OutRecord.CacheLoadedMask == 0) return true;
    // Unsigned subtraction keeps the elapsed time right over a wrap: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (m_requests.stop.load() != 0 || !EventHolds() ||
        DWORD(m_services.clock.GetTickCount() - start) >= RELEASE_WAIT_MILLIS)
      return false;
    m_services.clock.Sleep(RELEASE_POLL_MILLIS);
  }
}

int CCacheBuildPass::OpenCacheDevices(CacheDevices& devices) {
  for (auto& device : devices) device->CloseCacheFile();
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return 0;
  const DioVolumeList& list = request.OutRecord;
  int count = 0;
  int memoryCaches = 0;
  for (int slot = 0; slot < CACHE_DEVICE_SLOTS; ++slot) {
    const ULONG bit = 1u << slot;
    if (!(list.VolumeMask & bit) || (list.CacheLoadedMask & bit)) continue;
    CCacheDevice& device = *devices[count];
    if (!device.OpenCacheFile(CacheFilePath(list, slot))) continue;
    DioVolumeSlot info;
    std::memcpy(&info, reinterpret_cast<const BYTE*>(&list) + offsetof(DioVolumeList, Slots) + sizeof info * slot,
                sizeof info);
    const bool memory = ((list.ManagedMemoryMask | list.UnmanagedMemoryMask) & bit) != 0;
    // OpenCacheFile took Drive from the path's first character, here a backslash, so the real one
    // must be set after it. A DriveIndex of 3 gives 0x43, 'C'.
    device.Drive = memory ? CCacheDevice::MEMORY_DRIVE : static_cast<char>(info.DriveIndex + 0x40);
    device.VolumeId = info.VolumeId;
    // Memory caches are filled first, in the order found.
    if (memory) std::swap(devices[count], devices[memoryCaches++]);
    ++count;
  }
  return count;
}

void CCacheBuildPass::PublishFillLevel(const CCacheDevice& device, bool afterAdd) {
  // A device that gave up its file has no level to tell.
  if (!device.Directory()) return;
  const auto capacity = static_cast<std::int64_t>(device.DataCapacity());
  const auto used = capacity - static_cast<std::int64_t>(device.FreeBytes());
  // After an add the divisor is one larger, so a full device of 1000 bytes shows 100000 / 1001 =
  // 99, not 100. DataCapacity is at least 1 while a directory exists, so neither form divides by
  // 0.
  const auto level = static_cast<std::uint32_t>(used * 100 / (afterAdd ? capacity + 1 : capacity));
  m_services.builderStat.SetVolumeValue(device.VolumeId, level);
  // Most files move the level by less than a percent: the driver hears of a change only.
  if (afterAdd && level == m_driverFillLevel) return;
  m_driverFillLevel = level;
  VolumeHintsRequest hints;
  hints.InRecord.VolumeId = device.VolumeId;
  hints.InRecord.FillLevel = level;
  hints.TrySet(DIO_NT_SET_VOLUME_HINTS);
}

// Brings the device in line with the list before its first copy: orders the candidates, may empty
// a badly laid out memory cache, frees rows that no longer match and saves the directory.
void CCacheBuildPass::ValidateDevice(std::vector<BestRecord>& records, CCacheDevice& device) {
  device.PurgeDisabledEntries();

  // The best files on other volumes, up to one and a half times the capacity, in first-read order.
  const auto half = static_cast<std::int64_t>(device.DataCapacity()) / 2;
  std::int64_t sum = 0;
  std::size_t candidates = records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].Drive != device.Drive) sum += records[i].FileSize;
    // True once sum passes about 1.5 capacities: with capacity 1000, half is 500 and the cut comes
    // at a sum of 1503. The record that reaches it stays outside.
    if (sum / 3 > half) {
      candidates = i;
      break;
    }
  }
  const auto end = records.begin() + static_cast<std::ptrdiff_t>(candidates);
  // Stable, so files of equal LoadOrder keep their relative order. Records past the cut are not
  // moved and are tried after these.
  std::stable_sort(records.begin(), end,
                   [](const BestRecord& a, const BestRecord& b) { return a.LoadOrder < b.LoadOrder; });
  // Files that an earlier memory cache took have size 0 and are left out, so this device's rows
  // for them are freed below.
  std::unordered_map<std::uint32_t, std::size_t> positions;
  for (std::size_t i = 0; i < candidates; ++i)
    if (records[i].FileSize != 0) positions[records[i].StatId] = i;

  CacheFile* cf = device.Directory();
  if (cf && device.IsMemoryCache()) {
    // A memory cache laid out too far against first-read order is laid out anew.
    std::int64_t drift = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // load order, start page
    for (std::size_t row = cf->EntryTable.size(); row-- > 0;) {
      const auto it = positions.find(cf->StatIdTable[row]);
      if (it == positions.end()) drift += kMissingRowWeight;
      else pairs.emplace_back(static_cast<std::int32_t>(records[it->second].LoadOrder),
                              static_cast<std::int32_t>(cf->EntryTable[row].StartPage));
    }
    std::sort(pairs.begin(), pairs.end());
    // Only a step back in pages counts, and only between neighbours more than 64 apart in load
    // order: (10, page 5000) followed by (100, page 2000) adds 3000.
    for (std::size_t k = 1; k < pairs.size(); ++k) {
      if (pairs[k].second < pairs[k - 1].second &&
          std::int64_t(pairs[k].first) - pairs[k - 1].first > kLoadOrderSlack)
        drift += std::int64_t(pairs[k - 1].second) - pairs[k].second;
    }
    if (drift > kMaxLayoutDrift) device.ResetCacheFile();
  }

  cf = device.Directory();
  for (std::size_t row = cf ? cf->EntryTable.size() : 0; row-- > 0;) {
    const auto it = positions.find(cf->StatIdTable[row]);
    const CacheEntry& entry = cf->EntryTable[row];
    // The pass stamps a new build time, so a row kept must be known unchanged up to the old one: a source
    // changed with its last-write time put back would otherwise pass the driver's check from then on.
    if (it != positions.end() && records[it->second].FileSize == entry.FileSize &&
        records[it->second].LastWriteTime == entry.LastWriteTime && !device.ChangedSinceBuild(records[it->second])) {
      if (device.IsMemoryCache()) records[it->second].FileSize = 0;  // taken: no later device gets it
    } else {
      device.FreeCachedEntry(row);
    }
  }
  // The freed rows must be gone from the directory on disk before new copies reuse their pages, or
  // a crash would leave old rows over other files' bytes.
  device.FlushDirectory();
  PublishFillLevel(device, false);
  // The added 1 keeps BuildCache from dividing by 0 when the device is already full.
  m_startFree = device.FreeBytes() + 1;
}

bool CCacheBuildPass::BuildCache(std::vector<BestRecord>& records, CacheDevices& devices, int count,
                                 int& devicePosition, std::size_t& recordPosition) {
  if (devicePosition == 0 && recordPosition == 0) m_services.builderStat.SetProgress(0);
  while (devicePosition < count) {
    CCacheDevice& device = *devices[devicePosition];
    if (recordPosition == 0) ValidateDevice(records, device);
    while (recordPosition < records.size()) {
      BestRecord& record = records[recordPosition];
      // These skips open no file. A device without a directory reports a largest run of 0, so
      // every record is passed over.
      if (record.Drive == device.Drive || record.FileSize == 0 || record.FileSize > device.LargestFreeRun()) {
        ++recordPosition;
        continue;
      }
      const auto byRecords = static_cast<std::int64_t>(recordPosition * 100 / records.size());
      const auto start = static_cast<std::int64_t>(m_startFree);
      const std::int64_t bySpace = (start - static_cast<std::int64_t>(device.FreeBytes())) * 100 / start;
      // The further of list and space counts, since a device may fill up long before the list
      // ends. At 50 on the second of two devices, the total is (100 + 50) / 2 = 75.
      const std::int64_t perDevice = std::max(byRecords, bySpace);
      m_services.builderStat.SetProgress(static_cast<std::uint32_t>((devicePosition * 100 + perDevice) / count));

      if (device.FindCachedFile(record) >= 0) {
        if (device.IsMemoryCache()) record.FileSize = 0;  // taken: no later device gets it
      } else if (!device.RefreshFileIdentity(record)) {
        record.FileSize = 0;  // gone, unreadable or changed its size
      } else {
        if (device.AddCachedFile(record) && device.IsMemoryCache()) record.FileSize = 0;
        // Moves on even after a failed add, so the file is not tried again on this device. The
        // slice ends here because a copy can take long and Run must test again whether to go on.
        ++recordPosition;
        PublishFillLevel(device, true);
        return true;
      }
      ++recordPosition;
      if (recordPosition % kRecordsPerSlice == 0) return true;
    }
    ++devicePosition;
    recordPosition = 0;
  }
  return false;
}

}  // namespace zv
