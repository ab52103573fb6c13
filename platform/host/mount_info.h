// The mounts of this process's mount namespace, as /proc/self/mountinfo lists them, and the mount that holds a
// given directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct MountInfoEntry {
  unsigned mountId = 0;
  unsigned parentId = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the folder of the file system that the mount shows
  std::string mountPoint;
  std::string fsType;      // with its subtype, as "fuse.sshfs"
  std::string source;      // "/dev/sda1", "tmpfs", ...; "none" when the kernel has nothing better
};

// Strict: a line with fewer fields, no " - " separator, a number that is not one, or an escape other than a
// backslash and three octal digits makes the whole text refused, with the line number in *error.
std::optional<std::vector<MountInfoEntry>> ParseMountInfo(std::string_view text, std::string* error = nullptr);

// The text of /proc/self/mountinfo, below `hostRoot` ("" for the machine's own; tests give a tree of their own);
// nullopt with the reason in *error when it cannot be read.
std::optional<std::string> ReadOwnMountInfo(std::string* error = nullptr, const std::string& hostRoot = "");

// The mount that holds `path` (absolute, without symbolic links or "..") on the device major:minor: among the
// mounts of that device, the one with the longest mount point that is `path` or one of its parent folders; the
// last such one when several are stacked there, since the last mount hides the others. Without a mount of
// that device at such a place (a btrfs subvolume reports another device number than its mount), the mount
// with the longest such mount point of any device. nullptr when none matches.
const MountInfoEntry* MountHolding(const std::vector<MountInfoEntry>& mounts, const std::string& path,
                                   unsigned major, unsigned minor);

// True when `path` is `folder` or lies below it, by whole components ("/a/bc" is not below "/a/b").
bool PathIsAtOrBelow(std::string_view path, std::string_view folder);

}  // namespace zv
