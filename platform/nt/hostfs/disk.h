// The real device of a hostfs volume: a named disk device over one Linux directory, opened once. It carries
// the VPB, the sector size of the block device behind the directory, the media state and the injected faults.
#pragma once

#include <atomic>
#include <string>

#include "platform/nt/hostfs/faults.h"
#include "platform/nt/vpb.h"

namespace zvnt::hostfs {

struct Volume;

struct Disk {
  explicit Disk(VPB& vpb) : Vpb(vpb) {}

  std::string Directory;
  int RootFd = -1;
  ULONG SectorSize = 512;
  std::atomic<bool> MediaPresent{true};
  VPB& Vpb;  // in the real device, so that it lasts as long as anyone holds the device
  PDEVICE_OBJECT Device = nullptr;  // the real device; its extension points here
  Volume* Mounted = nullptr;        // the volume while one is mounted
  Faults InjectedFaults;
};

// The extension of a real device of hostfs. The disk goes with the volume; the device and its VPB stay, not
// mounted, for as long as an open or a mount in progress holds the device.
struct DiskExtension {
  Disk* Backing;
  VPB Vpb;
};

// The disk behind a real device of hostfs, or nullptr for any other device or a disk that is gone.
Disk* DiskOf(PDEVICE_OBJECT device);

}  // namespace zvnt::hostfs
