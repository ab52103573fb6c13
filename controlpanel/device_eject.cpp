/*
 * Turns a volume's device name into a present device and asks for its ejection until that is
 * granted or the tries run out. The device number is the link between the two: the system port
 * gives it for the volume, and the same number is then looked for among the present devices. The
 * overload without a port first settles the conditions that retrying cannot change, then runs the
 * other one on the real machine.
 */
#include "controlpanel/device_eject.h"

#include "controlpanel/host_device_eject.h"
#include "platform/base/utf.h"
#include "platform/host/volume_map.h"

#include <cstdio>

namespace zv {
namespace {

constexpr int kEjectTries = 3;
// Slept after each refused try, so a device that stays in use costs 3 x 500 ms, about 1.5 seconds,
// before the caller hears of it.
constexpr unsigned kVetoWaitMs = 500;

}  // namespace

std::string FindDeviceInstance(std::int32_t deviceNumber, std::u16string_view deviceName, DeviceEjectSystem& system) {
  // The match is case-sensitive and may lie anywhere in the name: "\Device\Floppy0" searches the
  // floppies, "\Device\HarddiskVolume3" the disks.
  const DeviceInterfaceClass interfaceClass = deviceName.find(u"\\Floppy") != std::u16string_view::npos
                                                  ? DeviceInterfaceClass::Floppy
                                                  : DeviceInterfaceClass::Disk;
  const auto interfaces = system.PresentInterfaces(interfaceClass);
  if (!interfaces) return {};
  // The class keeps disks and floppies apart; the number alone picks the device.
  for (const DeviceEjectSystem::DeviceInterface& device : *interfaces) {
    // An interface without a number is an empty optional, which equals no integer, so it is passed
    // over.
    if (device.deviceNumber == deviceNumber) return device.instance;
  }
  return {};
}

// The returned views refer to string literals and stay valid after the call.
std::u16string_view EjectFailureCause(EjectOutcome outcome) {
  switch (outcome) {
    case EjectOutcome::Ejected:
      return {};
    case EjectOutcome::NoVolumeMap:
      return u"the volume map (volumes.conf) could not be read.";
    case EjectOutcome::DeviceNotFound:
      return u"no present disk holds it.";
    case EjectOutcome::NeedsRoot:
      return u"unmounting its file systems takes root (the CAP_SYS_ADMIN capability), which this program runs "
             u"without.";
    case EjectOutcome::StillInUse:
      return u"a program still uses a file on it.";
  }
  return {};
}

EjectOutcome EjectCacheDevice(std::u16string_view deviceName, DeviceEjectSystem& system) {
  const std::optional<std::int32_t> number = system.VolumeDeviceNumber(deviceName);
  if (!number) return EjectOutcome::DeviceNotFound;
  const std::string instance = FindDeviceInstance(*number, deviceName, system);
  // An empty instance means either that no device has the number or that the devices could not be
  // listed; both are reported as DeviceNotFound.
  if (instance.empty()) return EjectOutcome::DeviceNotFound;
  for (int attempt = 0; attempt < kEjectTries; ++attempt) {
    if (system.RequestEject(instance)) return EjectOutcome::Ejected;
    system.Sleep(kVetoWaitMs);  // a program may let go meanwhile; also after the last try
  }
  return EjectOutcome::StillInUse;
}

EjectOutcome EjectCacheDevice(std::u16string_view deviceName) {
  // Asked first: the daemon would otherwise let go of the device's volumes, and take them back, on every try.
  if (!MayUnmountFileSystems()) {
    std::fprintf(stderr, "ZenvaroCP: %s is not ejected: %s\n", Utf16ToUtf8(deviceName).c_str(),
                 Utf16ToUtf8(EjectFailureCause(EjectOutcome::NeedsRoot)).c_str());
    return EjectOutcome::NeedsRoot;
  }
  // Loaded after the privilege check, so a process that may not unmount gets NeedsRoot even if the
  // map is unreadable too.
  const std::optional<VolumeMap> map = VolumeMap::Load();
  if (!map) return EjectOutcome::NoVolumeMap;
  HostDeviceEjectSystem system(*map);
  return EjectCacheDevice(deviceName, system);
}

}  // namespace zv
