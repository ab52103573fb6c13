// Safe removal of a removable cache device: the disk behind a volume of the driver's volume list is found by
// its device number and asked to go, with a few tries while a program still holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum class DeviceInterfaceClass { Disk, Floppy };

// What the ejection asks of the system.
class DeviceEjectSystem {
 public:
  virtual ~DeviceEjectSystem() = default;

  // The device number of the disk that holds the volume; nullopt when the volume cannot be reached or names
  // no disk.
  virtual std::optional<std::int32_t> VolumeDeviceNumber(std::u16string_view deviceName) = 0;

  struct DeviceInterface {
    std::string instance;                     // the device that exposes it
    std::optional<std::int32_t> deviceNumber;  // nullopt when its device path does not answer
  };
  // The present devices of the class; nullopt when they cannot be listed.
  virtual std::optional<std::vector<DeviceInterface>> PresentInterfaces(DeviceInterfaceClass interfaceClass) = 0;

  // One request to eject the device; true when it went with no veto.
  virtual bool RequestEject(const std::string& instance) = 0;
  virtual void Sleep(unsigned milliseconds) = 0;
};

// The device whose disk (floppy when the name holds "\Floppy") has `deviceNumber`; empty when none has.
std::string FindDeviceInstance(std::int32_t deviceNumber, std::u16string_view deviceName, DeviceEjectSystem& system);

enum class EjectOutcome {
  Ejected,
  NoVolumeMap,     // the volume map could not be read
  DeviceNotFound,  // no present disk holds the volume
  NeedsRoot,       // this process may not unmount file systems
  StillInUse,      // every try was refused
};

// Why the device stays, as a clause that follows "not ejected: "; empty for Ejected.
std::u16string_view EjectFailureCause(EjectOutcome outcome);

// `deviceName` is a volume's device name as the driver reports it (DioVolumeSlot::DeviceName).
EjectOutcome EjectCacheDevice(std::u16string_view deviceName, DeviceEjectSystem& system);
// The same on this machine.
EjectOutcome EjectCacheDevice(std::u16string_view deviceName);

}  // namespace zv
