#include "platform/host/zenvar_daemon.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "driver/cache_path.h"
#include "platform/base/utf.h"
#include "platform/host/status_text.h"
#include "platform/host/control_device_requests.h"
#include "platform/host/control_wire.h"
#include "platform/host/dead_view_mount.h"
#include "platform/host/kernel_process_report.h"
#include "platform/host/volume_facts.h"
#include "platform/nt/hostfs/hostfs.h"

namespace zv {
namespace {

constexpr auto kDirectoryPoll = std::chrono::seconds(1);

void Warn(const std::string& text) { std::fprintf(stderr, "Zenvar: %s\n", text.c_str()); }

bool Missing(const std::string& directory) {
  struct stat st {};
  return ::stat(directory.c_str(), &st) != 0 && errno == ENOENT;
}

// A view an earlier run left behind when it was killed blocks its folder (and, over its own source, the facts).
void ClearDeadViews(const std::vector<VolumeMapEntry>& volumes) {
  for (const VolumeMapEntry& volume : volumes) {
    if (volume.view.empty()) continue;
    std::string error;
    const int cleared = ClearDeadView(volume.view, &error);
    if (cleared < 0) Warn("cannot check " + volume.view + " for a view left by an earlier run: " + error);
    if (cleared > 0) Warn("detached the view an earlier run left on " + volume.view);
  }
}

// The options of a view: when the watch reports every change beneath the volume (writes, attributes, names), the
// view drops what the kernel holds of each changed file, so the kernel may keep attributes long and a buffered
// read costs no trip to ask for them. The bound is for a change no one could name; a new open looks its name up
// again in any case. The driver writes its cache files itself, which the watch does not report: their
// attributes are never kept.
FuseViewOptions ViewOptionsFor(const SourceWatch& watch, const std::string& directory) {
  constexpr double kWatchedAttributeSeconds = 600;
  FuseViewOptions options;
  if (watch.Watches(directory) && watch.GetDetail() == SourceWatch::Detail::NamesAndAttributes) {
    options.AttributeTimeout = kWatchedAttributeSeconds;
    options.SelfWrittenFolders = {"/" + Utf16ToUtf8(CACHE_FOLDER.substr(1))};
  }
  return options;
}

// Every view's opens share the daemon's descriptors.
std::size_t DescriptorLimit() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 1024;
}

}  // namespace

ZenvarDaemon::ZenvarDaemon() : m_viewOpens(ViewOpenQuota::ForDescriptors(DescriptorLimit())) {}
ZenvarDaemon::~ZenvarDaemon() { Stop(); }

bool ZenvarDaemon::Start(std::string* error) {
  if (Steps(error)) return true;
  Stop();
  return false;
}

bool ZenvarDaemon::Steps(std::string* error) {
  if (!m_pidFile.Take(error)) return false;

  std::string mapError;
  const std::optional<VolumeMap> map = VolumeMap::Load(&mapError);
  if (!map) {
    *error = "volume map " + VolumeMap::ConfigPath() + ": " + mapError;
    return false;
  }
  m_volumes = map->Entries();
  if (m_volumes.empty()) {
    *error = "volume map " + VolumeMap::ConfigPath() + " names no volume";
    return false;
  }
  m_processImages = std::make_unique<KernelProcessImages>(*map);

  ClearDeadViews(m_volumes);

  // Facts and source marks need the source directories as they are, before a view may cover them. A volume
  // whose directory is missing (its device is not plugged in) is taken when the directory appears.
  std::vector<std::optional<VolumeFacts>> facts;
  std::vector<std::string> directories;
  for (const VolumeMapEntry& volume : m_volumes) {
    std::string factsError;
    std::optional<VolumeFacts> f = VolumeFactsOf(volume.directory, volume.kind, &factsError);
    if (!f && Missing(volume.directory)) {
      Warn("volume " + Utf16ToUtf8(volume.device) + ": its directory " + volume.directory +
           " is missing; started without it, it is taken when the directory appears");
      m_waiting.push_back(&volume);
      facts.emplace_back();
      continue;
    }
    if (!f) {
      *error = "volume " + Utf16ToUtf8(volume.device) + ": " + factsError;
      return false;
    }
    facts.push_back(*f);
    directories.push_back(volume.directory);
  }
  m_sourceWatch = std::make_unique<SourceWatch>(directories, [this](const SourceChange& c) { m_router.Route(c); });
  if (m_sourceWatch->Start() != SourceWatch::State::Watching) {
    Warn("changes made to the sources outside the views are caught only when a file is opened: " +
         m_sourceWatch->Problems());
  }

  if (!m_model.Start(error)) return false;
  const NTSTATUS loaded = m_driver.Start();
  m_driverStarted = true;
  if (!NT_SUCCESS(loaded)) {
    *error = "the driver did not load (status " + StatusText(loaded) + ")";
    return false;
  }
  for (size_t i = 0; i < m_volumes.size(); ++i) {
    if (facts[i] && !m_mounts.Mount(m_volumes[i], *facts[i], error)) return false;
  }

  m_processWatch = std::make_unique<ProcessWatch>(&ReportToKernelModel);
  std::string watchError;
  if (!m_processWatch->Start(true, &watchError)) {
    *error = "process watch: " + watchError;
    return false;
  }

  for (size_t i = 0; i < m_volumes.size(); ++i) {
    if (facts[i] && !StartView(m_volumes[i], ViewOptionsFor(*m_sourceWatch, m_volumes[i].directory), error)) {
      return false;
    }
  }
  m_driverRequests = std::make_unique<ControlDeviceRequests>();
  m_socket = std::make_unique<ControlSocketServer>(
      [this](ULONG code, std::span<const BYTE> input, ULONG outputLength, const CallerIdentity& caller) {
        return HandleRequest(code, input, outputLength, caller);
      });
  if (!m_socket->Start(error)) {
    *error = "control socket " + ControlSocketPath() + ": " + *error;
    m_socket.reset();
    return false;
  }
  for (size_t i = 0; i < m_volumes.size(); ++i) {
    // A directory under its own view is reached through the view alone: the daemon does not look there.
    if (facts[i] && m_volumes[i].view != m_volumes[i].directory) m_present.push_back(&m_volumes[i]);
  }
  m_follower = std::thread([this] { FollowDirectories(); });
  return true;
}

FuseViewOptions ZenvarDaemon::ViewOptionsOf(const VolumeMapEntry& volume) const {
  if (m_sourceWatch && m_sourceWatch->Watches(volume.directory)) return ViewOptionsFor(*m_sourceWatch, volume.directory);
  for (const auto& watch : m_lateWatches)
    if (watch->Watches(volume.directory)) return ViewOptionsFor(*watch, volume.directory);
  return {};
}

bool ZenvarDaemon::StartView(const VolumeMapEntry& volume, FuseViewOptions options, std::string* error) {
  // Changes behind a volume without a view still count: its cache file may be written by another program.
  if (volume.view.empty()) {
    m_router.Attach(volume.directory, volume.device, nullptr);
    return true;
  }
  options.Opens = m_viewOpens;
  auto view = std::make_unique<FuseView>(options);
  const NTSTATUS started = view->Start(volume.view, volume.device);
  if (!NT_SUCCESS(started)) {
    *error = "cannot mount the view of " + Utf16ToUtf8(volume.device) + " on " + volume.view + " (status " +
             StatusText(started) + (started == STATUS_UNSUCCESSFUL ? ": no /dev/fuse, no right to mount, or no such folder" : "") +
             ")";
    return false;
  }
  m_router.Attach(volume.directory, volume.device, view.get());
  std::lock_guard<std::mutex> g(m_viewsLock);
  m_views.push_back({&volume, std::move(view)});
  return true;
}

void ZenvarDaemon::FollowDirectories() {
  std::unique_lock<std::mutex> g(m_followLock);
  while (!m_followEnd.wait_for(g, kDirectoryPoll, [this] { return m_stopping; })) {
    // A directory removed under a mounted volume takes the volume's media with it: its cache serves no more.
    for (auto it = m_present.begin(); it != m_present.end();) {
      const VolumeMapEntry& volume = **it;
      if (!Missing(volume.directory)) {
        ++it;
        continue;
      }
      zvnt::hostfs::SetMediaPresent(volume.device, false);
      Warn("volume " + Utf16ToUtf8(volume.device) + ": its directory " + volume.directory +
           " is gone; the volume has no media until the daemon starts again");
      it = m_present.erase(it);
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
      const VolumeMapEntry& volume = **it;
      std::string error;
      std::optional<VolumeFacts> facts = VolumeFactsOf(volume.directory, volume.kind, &error);
      if (!facts) {
        ++it;
        continue;
      }
      const std::string name = Utf16ToUtf8(volume.device);
      std::string watchProblems;
      if (TakeLateVolume(volume, *facts, &error, &watchProblems)) {
        Warn("volume " + name + ": its directory " + volume.directory + " is there now and the volume is taken" +
             (watchProblems.empty() ? ""
                                    : "; changes made beneath it are caught when a file is opened: " + watchProblems));
      } else {
        Warn("volume " + name + ": its directory " + volume.directory + " appeared but cannot be taken: " + error);
      }
      it = m_waiting.erase(it);
    }
  }
}

bool ZenvarDaemon::TakeLateVolume(const VolumeMapEntry& volume, const VolumeFacts& facts, std::string* error,
                                  std::string* watchProblems) {
  // Marked before a view may cover the directory, like the volumes taken at the start.
  auto watch = std::make_unique<SourceWatch>(std::vector<std::string>{volume.directory},
                                             [this](const SourceChange& c) { m_router.Route(c); });
  const bool watched = watch->Start() == SourceWatch::State::Watching;
  if (!m_mounts.Mount(volume, facts, error) || !StartView(volume, ViewOptionsFor(*watch, volume.directory), error)) {
    return false;
  }
  if (watched) {
    m_lateWatches.push_back(std::move(watch));
  } else {
    *watchProblems = watch->Problems();
  }
  return true;
}

bool ZenvarDaemon::Stop() {
  bool clean = true;
  if (m_follower.joinable()) {
    {
      std::lock_guard<std::mutex> g(m_followLock);
      m_stopping = true;
    }
    m_followEnd.notify_all();
    m_follower.join();
  }
  {
    std::lock_guard<std::mutex> g(m_followLock);  // after a release under way
    m_waiting.clear();
    m_present.clear();
  }
  if (m_socket) m_socket->Stop();
  m_socket.reset();
  while (!m_views.empty()) {
    View& last = m_views.back();
    m_router.Detach(last.volume->directory);
    if (last.view->Stop() == STATUS_TIMEOUT) {
      Warn("the view on " + last.volume->view + " would not let go; it goes with the process");
      clean = false;
      last.view.release();  // its session is the process's now
    }
    m_views.pop_back();
  }
  for (const VolumeMapEntry& volume : m_volumes) {
    if (volume.view.empty()) m_router.Detach(volume.directory);
  }
  if (m_driverStarted && m_driver.Shutdown() > 0) Warn("the driver did not finish its shutdown in time");
  m_driverStarted = false;
  m_processWatch.reset();
  m_processImages.reset();
  if (!m_mounts.DismountAll()) clean = false;
  m_lateWatches.clear();
  m_sourceWatch.reset();
  m_pidFile.Release();
  return clean;
}

std::vector<std::string> ZenvarDaemon::Views() const {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> g(m_viewsLock);
  for (const View& v : m_views) {
    std::string line = v.volume->view + "  shows  " + v.volume->directory + "  (" + Utf16ToUtf8(v.volume->device);
    if (v.volume->letter != 0) line += ", " + Utf16ToUtf8(std::u16string(1, v.volume->letter)) + ":";
    lines.push_back(line + ")");
  }
  return lines;
}

}  // namespace zv
