// The daemon's part in removing a device: a volume is let go of as a removal query and the removal would, or,
// when something on it cannot be let go of, left as it was; and taken back when the device then stays.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/host/status_text.h"
#include "platform/host/volume_facts.h"
#include "platform/host/volume_release_request.h"
#include "platform/host/zenvar_daemon.h"
#include "platform/nt/volume_removal.h"

namespace zv {
namespace {

// How long the driver and the file system may take to answer a removal request, and to close what they held.
constexpr ULONG kRemovalAnswerMs = 5000;
constexpr unsigned kDismountWaitMs = 5000;
constexpr size_t kMaxDeviceNameChars = 260;

void Note(const std::string& text) { std::fprintf(stderr, "Zenvar: %s\n", text.c_str()); }

}  // namespace

ControlReply ZenvarDaemon::HandleRequest(ULONG code, std::span<const BYTE> input, ULONG outputLength,
                                         const CallerIdentity& caller) {
  if (code != ZENVAR_RELEASE_VOLUME && code != ZENVAR_TAKE_BACK_VOLUME) {
    return (*m_driverRequests)(code, input, outputLength, caller);
  }
  ControlReply reply;
  if (!caller.Privileged) {
    reply.Status = STATUS_ACCESS_DENIED;
  } else if (input.empty() || input.size() % 2 != 0 || input.size() / 2 > kMaxDeviceNameChars) {
    reply.Status = STATUS_INVALID_PARAMETER;
  } else {
    std::u16string device(input.size() / 2, u'\0');
    std::copy(input.begin(), input.end(), reinterpret_cast<BYTE*>(device.data()));
    reply.Status = code == ZENVAR_RELEASE_VOLUME ? ReleaseVolume(device) : TakeBackVolume(device);
  }
  return reply;
}

NTSTATUS ZenvarDaemon::ReleaseVolume(std::u16string_view device) {
  std::lock_guard<std::mutex> follow(m_followLock);
  if (m_stopping) return STATUS_DEVICE_BUSY;
  const auto entry = std::find_if(m_volumes.begin(), m_volumes.end(),
                                  [&](const VolumeMapEntry& v) { return EqualNoCase(v.device, device); });
  if (entry == m_volumes.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const VolumeMapEntry& volume = *entry;
  const std::string name = Utf16ToUtf8(volume.device);

  // A view with files open through it refuses; one without goes first, so that no new open comes in.
  std::unique_ptr<FuseView> view;
  {
    std::lock_guard<std::mutex> g(m_viewsLock);
    const auto at = std::find_if(m_views.begin(), m_views.end(), [&](const View& v) { return v.volume == &volume; });
    if (at != m_views.end()) {
      m_router.Detach(volume.directory);  // the router tells the view of changes: not while it stops
      if (at->view->StopUnlessBusy() == STATUS_DEVICE_BUSY) {
        m_router.Attach(volume.directory, volume.device, at->view.get());
        Note("volume " + name + " stays: files are open through its view on " + volume.view);
        return STATUS_DEVICE_BUSY;
      }
      view = std::move(at->view);
      m_views.erase(at);
    }
  }
  const bool viewStopped = view != nullptr;
  view.reset();

  const NTSTATUS query = zvnt::SendVolumeRemovalRequest(volume.device, IRP_MN_QUERY_REMOVE_DEVICE, kRemovalAnswerMs);
  if (query == STATUS_OBJECT_NAME_NOT_FOUND || query == STATUS_VOLUME_DISMOUNTED) {
    if (viewStopped) CancelRelease(volume, true, query);
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (!NT_SUCCESS(query)) return CancelRelease(volume, viewStopped, query);
  // Uncovered now: the file system a take-back must find again.
  struct stat directory {};
  const bool known = ::stat(volume.directory.c_str(), &directory) == 0;
  const NTSTATUS dismounted = m_mounts.Dismount(volume.device, kDismountWaitMs);
  if (!NT_SUCCESS(dismounted)) return CancelRelease(volume, viewStopped, dismounted);
  if (known) m_released.push_back({&volume, major(directory.st_dev), minor(directory.st_dev)});

  m_router.Detach(volume.directory);
  // The watch holds the directory open: its file system could not be unmounted.
  if (m_sourceWatch) m_sourceWatch->Forget(volume.directory);
  for (const auto& watch : m_lateWatches) watch->Forget(volume.directory);
  std::erase(m_present, &volume);
  std::erase(m_waiting, &volume);
  Note("volume " + name + " is let go of for the removal of its device; it comes back when the daemon starts again");
  return STATUS_SUCCESS;
}

NTSTATUS ZenvarDaemon::TakeBackVolume(std::u16string_view device) {
  std::lock_guard<std::mutex> follow(m_followLock);
  if (m_stopping) return STATUS_DEVICE_BUSY;
  const auto released = std::find_if(m_released.begin(), m_released.end(),
                                     [&](const Released& r) { return EqualNoCase(r.volume->device, device); });
  if (released == m_released.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const VolumeMapEntry& volume = *released->volume;
  const std::string name = Utf16ToUtf8(volume.device);
  std::string error;
  const std::optional<VolumeFacts> facts = VolumeFactsOf(volume.directory, volume.kind, &error);
  if (!facts || facts->major != released->major || facts->minor != released->minor) {
    Note("volume " + name + " stays let go of: " +
         (facts ? volume.directory + " is on another file system now" : error));
    return STATUS_NO_SUCH_DEVICE;
  }
  m_released.erase(released);
  std::string watchProblems;
  if (!TakeLateVolume(volume, *facts, &error, &watchProblems)) {
    Note("volume " + name + " could not be taken back: " + error);
    return STATUS_UNSUCCESSFUL;
  }
  if (volume.view != volume.directory) m_present.push_back(&volume);
  Note("volume " + name + " is taken back: its device stayed" +
       (watchProblems.empty() ? "" : "; changes made beneath it are caught when a file is opened: " + watchProblems));
  return STATUS_SUCCESS;
}

NTSTATUS ZenvarDaemon::CancelRelease(const VolumeMapEntry& volume, bool viewStopped, NTSTATUS status) {
  const std::string name = Utf16ToUtf8(volume.device);
  Note("volume " + name + " stays: its removal was refused (status " + StatusText(status) + ")");
  zvnt::SendVolumeRemovalRequest(volume.device, IRP_MN_CANCEL_REMOVE_DEVICE, kRemovalAnswerMs);
  std::string error;
  if (viewStopped && !StartView(volume, ViewOptionsOf(volume), &error)) Note("volume " + name + " has lost its view: " + error);
  return STATUS_DEVICE_BUSY;
}

}  // namespace zv
