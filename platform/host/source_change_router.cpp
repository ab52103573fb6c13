#include "platform/host/source_change_router.h"

#include "driver/vol_filter_device.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/vpb.h"

namespace zv {
namespace {

ULONG MountedSerial(const std::u16string& device) {
  PDEVICE_OBJECT volume = zvnt::ReferenceDeviceByName(device);
  if (volume == nullptr) return 0;
  const ULONG serial = volume->Vpb != nullptr ? volume->Vpb->SerialNumber : 0;
  ObDereferenceObject(volume);
  return serial;
}

}  // namespace

void SourceChangeRouter::Attach(const std::string& volumeDirectory, const std::u16string& device, FuseView* view) {
  const ULONG serial = MountedSerial(device);
  std::lock_guard<std::mutex> g(m_lock);
  m_volumes[volumeDirectory] = Volume{serial, view};
}

void SourceChangeRouter::Detach(const std::string& volumeDirectory) {
  std::lock_guard<std::mutex> g(m_lock);
  m_volumes.erase(volumeDirectory);
}

void SourceChangeRouter::InvalidateEveryView() {
  for (auto& [directory, volume] : m_volumes) {
    if (volume.view != nullptr) volume.view->InvalidateAll();
  }
}

void SourceChangeRouter::Route(const SourceChange& change) {
  std::lock_guard<std::mutex> g(m_lock);
  auto volume = m_volumes.find(change.volumeDirectory);
  if (volume == m_volumes.end()) return;
  FuseView* view = volume->second.view;
  // Lost events name no file: any file on the volume may have changed, also one whose pages a handle keeps, and
  // a cache file.
  if (change.what & SourceChange::Overflow) {
    CEVolFilterDevice::RegisterVolumeChangeBehind(volume->second.serial);
    if (CEVolFilterDevice::RegisterCacheFileChangeBehind(0, false) != 0) {
      InvalidateEveryView();
    } else if (view != nullptr) {
      view->InvalidateAll();
    }
    return;
  }
  // A folder whose entries changed has new times and size; the bytes of the files in it are as they were.
  if ((change.what & SourceChange::Entries) && change.directory != 0 && view != nullptr) {
    view->InvalidateFile(change.directory);
  }
  if (change.inode == 0 || (change.what & (SourceChange::Content | SourceChange::Attributes | SourceChange::Removed)) == 0)
    return;
  // The driver first: pages the views drop must not come back from the cache in between.
  if (change.what & (SourceChange::Content | SourceChange::Removed)) {
    const bool nameGone = (change.what & SourceChange::Removed) != 0;
    if (CEVolFilterDevice::RegisterCacheFileChangeBehind(change.inode, nameGone) != 0) {
      InvalidateEveryView();
      return;
    }
    if (change.what & SourceChange::Content)
      CEVolFilterDevice::RegisterChangeBehind(volume->second.serial, change.inode);
  }
  if (view != nullptr) view->InvalidateFile(change.inode);
}

}  // namespace zv
