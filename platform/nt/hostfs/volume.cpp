#include "platform/nt/hostfs/volume.h"

namespace zvnt::hostfs {

void ForgetFcb(Volume& volume, Fcb& fcb) {
  if (!fcb.InTable) return;
  volume.Files.erase({fcb.Dev, fcb.Ino});
  fcb.InTable = false;
}

void MovePathsBelow(Volume& volume, const std::string& from, const std::string& to) {
  const std::string prefix = from + "/";
  for (auto& [key, fcb] : volume.Files) {
    if (fcb->Path.compare(0, prefix.size(), prefix) == 0) fcb->Path = to + fcb->Path.substr(from.size());
  }
}

}  // namespace zvnt::hostfs
