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
  std::string Directory;
  int RootFd = -1;
  ULONG SectorSize = 512;
  std::atomic<bool> MediaPresent{true};
  VPB Vpb{};
  PDEVICE_OBJECT Device = nullptr;  // the real device; its extension points here
  Volume* Mounted = nullptr;        // the volume while one is mounted
  Faults InjectedFaults;
};

// The disk behind a real device of hostfs, or nullptr for any other device.
Disk* DiskOf(PDEVICE_OBJECT device);

}  // namespace zvnt::hostfs
