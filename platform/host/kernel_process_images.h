// Tells the kernel model which file each process runs, from /proc: a program on a volume of the map by its
// native name ("\Device\HarddiskVolume1\bin\app"), any other by its host path ("/usr/bin/cat") as it stands,
// which no volume's device name prefixes. Also tells who owns each process, so that callers see only theirs.
#pragma once

#include <string>

#include "platform/base/ntstatus.h"
#include "platform/base/win_types.h"
#include "platform/host/volume_map.h"

namespace zv {

// STATUS_SUCCESS with the name (empty for a process that runs no file), STATUS_INVALID_CID when there is no
// such process, STATUS_ACCESS_DENIED when we may not look, STATUS_OBJECT_NAME_INVALID for a name that is not
// valid UTF-8 or holds a backslash, STATUS_UNSUCCESSFUL otherwise.
NTSTATUS KernelProcessImageName(const VolumeMap& map, ULONG processId, std::u16string& name);

// While it lives, the kernel model's process queries and owners are answered for the volumes of `map`.
class KernelProcessImages {
 public:
  explicit KernelProcessImages(VolumeMap map);
  ~KernelProcessImages();
  KernelProcessImages(const KernelProcessImages&) = delete;
  KernelProcessImages& operator=(const KernelProcessImages&) = delete;
};

}  // namespace zv
