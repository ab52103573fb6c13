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

void SourceChangeRouter::Route(const SourceChange& change) {
  std::lock_guard<std::mutex> g(m_lock);
  auto volume = m_volumes.find(change.volumeDirectory);
  if (volume == m_volumes.end()) return;
  // Lost events name no file: any file on the volume may have changed, also one whose pages a handle keeps.
  if (change.what & SourceChange::Overflow) {
    CEVolFilterDevice::RegisterVolumeChangeBehind(volume->second.serial);
    volume->second.view->InvalidateAll();
    return;
  }
  // A change of names alone leaves every file's bytes as they were.
  if (change.inode == 0 || (change.what & (SourceChange::Content | SourceChange::Attributes | SourceChange::Removed)) == 0)
    return;
  // The driver first: pages the view drops must not come back from the cache in between.
  if (change.what & SourceChange::Content) CEVolFilterDevice::RegisterChangeBehind(volume->second.serial, change.inode);
  volume->second.view->InvalidateFile(change.inode);
}

}  // namespace zv
