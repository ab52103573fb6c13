#include "platform/host/zenvar_daemon.h"

#include <cstdio>

#include "platform/base/utf.h"
#include "platform/host/status_text.h"
#include "platform/host/control_device_requests.h"
#include "platform/host/control_wire.h"
#include "platform/host/kernel_process_report.h"
#include "platform/host/volume_facts.h"

namespace zv {
namespace {

void Warn(const std::string& text) { std::fprintf(stderr, "Zenvar: %s\n", text.c_str()); }

}  // namespace

ZenvarDaemon::ZenvarDaemon() = default;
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

  // Facts and source marks need the source directories as they are, before a view may cover them.
  std::vector<VolumeFacts> facts;
  std::vector<std::string> directories;
  for (const VolumeMapEntry& volume : m_volumes) {
    std::string factsError;
    std::optional<VolumeFacts> f = VolumeFactsOf(volume.directory, volume.kind, &factsError);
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
    if (!m_mounts.Mount(m_volumes[i], facts[i], error)) return false;
  }

  m_processWatch = std::make_unique<ProcessWatch>(&ReportToKernelModel);
  std::string watchError;
  if (!m_processWatch->Start(true, &watchError)) {
    *error = "process watch: " + watchError;
    return false;
  }

  for (const VolumeMapEntry& volume : m_volumes) {
    if (volume.view.empty()) continue;
    auto view = std::make_unique<FuseView>();
    const NTSTATUS started = view->Start(volume.view, volume.device);
    if (!NT_SUCCESS(started)) {
      *error = "cannot mount the view of " + Utf16ToUtf8(volume.device) + " on " + volume.view + " (status " +
               StatusText(started) + (started == STATUS_UNSUCCESSFUL ? ": no /dev/fuse, no right to mount, or no such folder" : "") +
               ")";
      return false;
    }
    m_router.Attach(volume.directory, volume.device, view.get());
    m_views.push_back({&volume, std::move(view)});
  }

  m_socket = std::make_unique<ControlSocketServer>(ControlDeviceRequests());
  if (!m_socket->Start(error)) {
    *error = "control socket " + ControlSocketPath() + ": " + *error;
    m_socket.reset();
    return false;
  }
  return true;
}

bool ZenvarDaemon::Stop() {
  bool clean = true;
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
  if (m_driverStarted && m_driver.Shutdown() > 0) Warn("the driver did not finish its shutdown in time");
  m_driverStarted = false;
  m_processWatch.reset();
  m_processImages.reset();
  if (!m_mounts.DismountAll()) clean = false;
  m_sourceWatch.reset();
  m_pidFile.Release();
  return clean;
}

std::vector<std::string> ZenvarDaemon::Views() const {
  std::vector<std::string> lines;
  for (const View& v : m_views) {
    std::string line = v.volume->view + "  shows  " + v.volume->directory + "  (" + Utf16ToUtf8(v.volume->device);
    if (v.volume->letter != 0) line += ", " + Utf16ToUtf8(std::u16string(1, v.volume->letter)) + ":";
    lines.push_back(line + ")");
  }
  return lines;
}

}  // namespace zv
