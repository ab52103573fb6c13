/*
 * Carries out the window's cache and device commands through three collaborators: links back to
 * the window, a system interface for driver and files, and a windows interface for modal dialogs.
 * Removing a cache, viewing it and building the context menu first find the selected volume in a
 * freshly queried driver list and work with that slot. Forced rebuilds and the speed check walk
 * all enabled slots instead and pause caching for part of their work.
 */
#include "controlpanel/main_cache_commands.h"

#include <cstdio>
#include <set>

#include "controlpanel/cache_path_checks.h"
#include "controlpanel/volume_functions.h"
#include "driver/control_codes.h"
#include "platform/base/utf.h"
#include "platform/win32/sync_api.h"
#include "service/cache_now_event.h"

namespace zv {
namespace {

constexpr char16_t kBuildQuestion[] = u"Do you want to build the cache file on this device now?";
constexpr char16_t kNoDriverConnection[] =
    u"Failed to connect to the driver.\n\nPlease check that the Zenvaro driver is installed.";
constexpr char16_t kServiceNotRunning[] =
    u"Zenvaro cache service is not running.\n\nPlease check the system and application event log for any errors "
    u"or warnings related to Zenvaro.";
constexpr char16_t kDriverNotLoaded[] = u"Driver is not loaded";
constexpr char16_t kNotEjected[] = u"The device was not ejected: ";
constexpr char16_t kBuildNow[] = u"&Build cache now";
constexpr char16_t kStopBuild[] = u"&Stop build cache";
constexpr char16_t kDirectPassTitle[] = u"Direct access speed...";
constexpr char16_t kCachedPassTitle[] = u"Cache enabled access speed...";
constexpr std::size_t kResultChars = 1024;

// The two speed-check passes read unbuffered, in no order the caches could favour.
constexpr DWORD kSpeedOpenFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS;

// MB/s of a pass, single precision as the result was always measured; none without elapsed time.
std::optional<float> PassSpeed(const SpeedPassResult& pass) {
  if (pass.ElapsedMs == 0) return std::nullopt;
  // Bytes per millisecond equal thousands of bytes per second, and the division by 1024 follows:
  // 10,240,000 bytes in 100 ms give 102,400, then 100. One MB is thus 1,024,000 bytes here.
  return static_cast<float>(pass.TotalBytes) / static_cast<float>(pass.ElapsedMs) / 1024.0f;
}

std::string NumberOrNa(std::optional<float> value) {
  if (!value) return "n/a";
  // Large enough for any float: the greatest has 39 digits before the point, and "%f" adds a point
  // and six more.
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(*value));
  return text;
}

// A slot counts when it has a cache file and is not disabled: masks 0111 and 0010 leave 0101.
ULONG EnabledCaches(const DioVolumeList& list) { return list.CacheFileMask & ~list.DisabledMask; }

// Caching comes back on when the scope ends, however the work in it ended.
class CachingPause {
 public:
  // The result is ignored, so the work in the scope goes on even when the driver was not reached.
  explicit CachingPause(CacheCommandsSystem& system) : m_system(system) { m_system.Signal(DIO_NT_RESET_CACHE); }
  ~CachingPause() { m_system.Signal(DIO_NT_LOOKUP_CACHE); }
  CachingPause(const CachingPause&) = delete;
  CachingPause& operator=(const CachingPause&) = delete;

 private:
  CacheCommandsSystem& m_system;
};

}  // namespace

std::u16string FormatSpeedComparison(const SpeedPassResult& direct, const SpeedPassResult& cached) {
  const std::optional<float> directSpeed = PassSpeed(direct);
  const std::optional<float> cachedSpeed = PassSpeed(cached);
  std::optional<float> ratio;
  // A pass that read nothing in measurable time has speed 0, which must not become the divisor.
  // Speeds of 50 and 200 give the ratio 4.000000.
  if (directSpeed && cachedSpeed && *directSpeed != 0.0f) ratio = *cachedSpeed / *directSpeed;
  std::u16string text = Utf8ToUtf16("Direct access speed: " + NumberOrNa(directSpeed) +
                                    " MB/s\n\nCache enabled access speed: " + NumberOrNa(cachedSpeed) +
                                    " MB/s\n\nRatio: " + NumberOrNa(ratio));
  if (text.size() > kResultChars) text.resize(kResultChars);
  return text;
}

MainCacheCommands::MainCacheCommands(MainCommandLinks links, CacheCommandsSystem& system,
                                     CacheCommandsWindows& windows)
    : m_links(std::move(links)), m_system(system), m_windows(windows) {}

ui::MessageAnswer MainCacheCommands::Message(const std::u16string& text, ui::MessageIcon icon,
                                             ui::MessageButtons buttons) {
  // With no message window the answer is Cancel, so a yes/no question is never taken as agreed.
  if (!m_links.messages) return ui::MessageAnswer::Cancel;
  return m_links.messages->ShowMessage({text, ui::kControlPanelCaption, icon, buttons});
}

// Matches by volume id, because the slot index belongs to the fresh list and not to the displayed
// item. Slots outside VolumeMask are passed over. The result is empty when nothing is selected,
// the driver cannot be asked, or the volume has gone.
std::optional<MainCacheCommands::Selection> MainCacheCommands::FindSelectedSlot() {
  const std::optional<DioVolumeSlot> item = m_links.selectedSlot ? m_links.selectedSlot() : std::nullopt;
  if (!item) return std::nullopt;
  const std::optional<DioVolumeList> list = m_system.QueryVolumes();
  if (!list) return std::nullopt;
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i)
    if (SlotIn(list->VolumeMask, i) && list->Slots[i].VolumeId == item->VolumeId) return Selection{*list, i};
  return std::nullopt;
}

void MainCacheCommands::OnAddDevice() {
  const DeviceConfigResult config = m_windows.RunDeviceConfig();
  if (config.ok) m_windows.RunAllocation(config.edited, config.current);
  if (!config.askToBuild) return;
  if (Message(kBuildQuestion, ui::MessageIcon::Question, ui::MessageButtons::YesNo) == ui::MessageAnswer::Yes) {
    HandleHolder& event = m_links.cacheNowEvent();
    if (event) SetEvent(event.Get());
  }
  if (m_links.fillListNow) m_links.fillListNow();
}

void MainCacheCommands::OnRemoveDevice() {
  const std::optional<Selection> selected = FindSelectedSlot();
  if (!selected) return;
  // The timer stands still from before the deletion until the refill has been started. No path
  // returns in between, so it is always restarted when its link is set. A slot without an accepted
  // path deletes nothing but still gets the wait and the refill.
  if (m_links.stopStatusTimer) m_links.stopStatusTimer();
  if (const std::optional<std::u16string> path = CheckedSlotCacheFilePath(selected->list, selected->slot))
    m_system.DeleteCacheFile(*path);
  m_windows.Wait(kRemoveWaitMs);
  if (m_links.startListFill) m_links.startListFill();
  if (m_links.startStatusTimer) m_links.startStatusTimer();
}

void MainCacheCommands::SendCachingSignal(ULONG code) {
  if (!m_system.Signal(code)) Message(kNoDriverConnection, ui::MessageIcon::Error);
}

void MainCacheCommands::OnStopCaching() { SendCachingSignal(DIO_NT_RESET_CACHE); }

void MainCacheCommands::OnRestartCaching() { SendCachingSignal(DIO_NT_LOOKUP_CACHE); }

// Works as a toggle: the event being set means that a build is requested, and calling this again
// withdraws the request. The service's event is checked before the driver, so when both are absent
// only the service message appears.
void MainCacheCommands::OnBuildCacheNow(bool forceRebuild) {
  HandleHolder& event = m_links.cacheNowEvent();
  if (!event) {
    Message(kServiceNotRunning, ui::MessageIcon::Error);
    event.Close();
    return;
  }
  if (!m_links.driverLinked || !m_links.driverLinked()) {
    Message(kDriverNotLoaded, ui::MessageIcon::Error);
    return;
  }
  std::u16string text;
  if (IsCacheNowEventSet(event.Get())) {
    ResetEvent(event.Get());
    text = kBuildNow;
  } else {
    if (m_links.setBuildProgress) m_links.setBuildProgress(0);
    // Must come before SetEvent; otherwise a build could begin with the old write counts.
    if (forceRebuild) ForceFullRebuild();
    SetEvent(event.Get());
    text = kStopBuild;
  }
  // The button names the next action, not the present state: after a request it offers to stop.
  if (m_links.setBuildButtonText) m_links.setBuildButtonText(text);
}

// The service rebuilds a file from scratch once its write count passes its limit. A file marked not valid
// is left alone: writing its directory would mark it valid again.
void MainCacheCommands::ForceFullRebuild() {
  const DioVolumeList list = m_system.QueryVolumes().value_or(DioVolumeList{});
  // Declared outside the loop, so caching resumes only after the last cache file is closed.
  CachingPause pause(m_system);
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    if (!SlotIn(EnabledCaches(list), i)) continue;
    const std::optional<std::u16string> path = CheckedSlotCacheFilePath(list, i);
    if (!path) continue;
    CacheFile file;
    const HANDLE handle = m_system.OpenCacheFile(*path, true, file);
    // A file that does not open is skipped and the others are still marked, unlike in CachedFiles,
    // where one failure ends the whole collection.
    if (!handle) continue;
    if (file.Header.Version == CACHE_FILE_VERSION && (file.Header.Flags & CF_NOTVALID) == 0) {
      file.Header.WriteCount = kForcedWriteCount;
      m_system.WriteCacheDirectory(handle, file);
    }
    m_system.CloseCacheFile(handle);
  }
}

void MainCacheCommands::OnShowCacheContent() {
  const std::optional<Selection> selected = FindSelectedSlot();
  if (!selected) return;
  if (const std::optional<std::u16string> path = CheckedSlotCacheFilePath(selected->list, selected->slot))
    m_system.StartCacheViewer(*path);
}

std::optional<std::vector<std::u16string>> MainCacheCommands::CachedFiles(const DioVolumeList& list) {
  std::vector<std::u16string> files;
  // Shared by all slots, so a file id found in two caches is taken once, under the first name met:
  // ids 5, 9, 5 give two files.
  std::set<std::uint64_t> seen;
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    if (!SlotIn(EnabledCaches(list), i)) continue;
    const std::optional<std::u16string> path = CheckedSlotCacheFilePath(list, i);
    if (!path) return std::nullopt;
    CacheFile file;
    const HANDLE handle = m_system.OpenCacheFile(*path, false, file);
    if (!handle) return std::nullopt;
    // The header's count is limited by both tables, so neither is read past its end: a count of
    // 100 with 80 names visits 80 entries.
    const std::size_t entries =
        std::min<std::size_t>({file.Header.EntryCount, file.EntryTable.size(), file.NameTable.size()});
    for (std::size_t j = 0; j < entries; ++j) {
      const CacheEntry& entry = file.EntryTable[j];
      // A zero write time marks an entry that is not live; paths outside the listed volumes are
      // left out as well.
      if (entry.LastWriteTime == 0 || !IsDrivePathOnListedVolume(file.NameTable[j], list)) continue;
      if (seen.insert(entry.FileId).second) files.push_back(file.NameTable[j]);
    }
    m_system.CloseCacheFile(handle);
  }
  return files;
}

void MainCacheCommands::OnCheckSpeed(bool skipDirectPass) {
  const std::optional<DioVolumeList> list = m_system.QueryVolumes();
  if (!list || list->CacheFileMask == 0) return;
  std::optional<std::vector<std::u16string>> files = CachedFiles(*list);
  if (!files || files->empty()) return;
  // Shuffled once ahead of both passes and not between them, so that a new order does not add to
  // the difference measured.
  m_system.Shuffle(*files);

  SpeedPassResult direct;
  if (!skipDirectPass) {
    {
      // The inner block ends the pause before the wait below, so caching is back on for that time
      // before the cached pass. The direct pass asks for mask 0, the cached one for all enabled
      // slots.
      CachingPause pause(m_system);
      direct = m_windows.RunSpeedPass(0, *files, kSpeedOpenFlags, kDirectPassTitle);
    }
    m_windows.Wait(kAfterDirectPassMs);
  }
  if (direct.Cancelled) return;
  const SpeedPassResult cached = m_windows.RunSpeedPass(EnabledCaches(*list), *files, kSpeedOpenFlags, kCachedPassTitle);
  // Cancelling either pass ends the command without a message or a log entry.
  if (cached.Cancelled) return;

  const std::u16string result = FormatSpeedComparison(direct, cached);
  Message(result, ui::MessageIcon::Information);
  m_system.AppendMeasure(m_system.LocalTimeText() + u"\n\n" + result + u"\n\n\n");
}

DeviceMenuState MainCacheCommands::OnDeviceContextMenu() {
  const std::optional<Selection> selected = FindSelectedSlot();
  if (!selected) return {};
  const bool disabled = SlotIn(selected->list.DisabledMask, selected->slot);
  DeviceMenuState state;
  state.show = true;
  // Eject depends on the device kind alone, whereas enable and disable are opposites, so exactly
  // one of them is offered.
  state.ejectEnabled = GetDeviceKind(selected->list, selected->slot) == DEVICE_KIND_REMOVABLE;
  state.enableEnabled = disabled;
  state.disableEnabled = !disabled;
  return state;
}

void MainCacheCommands::OnToggleVolume() {
  const std::optional<DioVolumeSlot> item = m_links.selectedSlot ? m_links.selectedSlot() : std::nullopt;
  // Needs no fresh list, since the request names the volume by its id and not by a slot.
  if (item) m_system.ToggleVolume(item->VolumeId);
}

void MainCacheCommands::OnEjectDevice() {
  const std::optional<DioVolumeSlot> item = m_links.selectedSlot ? m_links.selectedSlot() : std::nullopt;
  if (!item) return;
  const EjectOutcome outcome = m_system.EjectDevice(SlotDeviceName(*item));
  // Success stays silent; any other outcome is reported with its cause.
  if (outcome != EjectOutcome::Ejected) {
    Message(std::u16string(kNotEjected) + std::u16string(EjectFailureCause(outcome)), ui::MessageIcon::Error);
  }
}

}  // namespace zv
