// Which folders the exclude list's folder picker offers: not those on optical discs (iso9660, udf, or a
// CD/DVD drive) or floppy disks, whose contents the service never caches. Read from <hostRoot>/proc/self/
// mountinfo and <hostRoot>/sys once, so tests give a tree of their own.
#pragma once

#include "platform/host/mount_info.h"

#include <string>
#include <vector>

namespace zv {

class FolderVisibility {
 public:
  // `hostRoot` is "" for the machine itself. Without a mount table every folder is shown.
  explicit FolderVisibility(std::string hostRoot = "");

  bool ShouldShow(const std::string& path) const;

 private:
  bool IsHiddenMount(const MountInfoEntry& mount) const;

  std::string m_root;
  std::vector<MountInfoEntry> m_mounts;
};

}  // namespace zv
