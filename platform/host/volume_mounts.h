// The volumes of the volume map on hostfs, as the mount manager gives them: each directory mounted as its
// device with the facts taken before any view covered it, and its drive letter as the link "\DosDevices\X:".
// What was mounted is dismounted in reverse order, waiting a bounded time for files still open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/volume_facts.h"
#include "platform/host/volume_map.h"
#include "platform/base/ntstatus.h"

namespace zv {

class VolumeMounts {
 public:
  VolumeMounts() = default;
  ~VolumeMounts();  // dismounts
  VolumeMounts(const VolumeMounts&) = delete;
  VolumeMounts& operator=(const VolumeMounts&) = delete;

  // False with the reason in *error; nothing of this volume is left mounted then.
  bool Mount(const VolumeMapEntry& entry, const VolumeFacts& facts, std::string* error);
  // Dismounts one volume, waiting up to `waitMs` while it is busy; the volume's status then. A volume that
  // stays busy keeps its drive letter and stays mounted.
  NTSTATUS Dismount(std::u16string_view device, unsigned waitMs);
  // Dismounts every volume; false when one of them stayed busy.
  bool DismountAll(unsigned waitMs = 10'000);

 private:
  struct Mounted {
    std::u16string device;
    std::u16string letterLink;  // empty without a drive letter
  };
  std::vector<Mounted> m_mounted;
};

}  // namespace zv
