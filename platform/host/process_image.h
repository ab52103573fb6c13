// The executable image of a running process, from /proc/PID/exe, and its native name on a volume of the
// volume map ("\Device\HarddiskVolume1\bin\app"), the form in which the driver reports image names.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/host/volume_map.h"

namespace zv {

enum class ImageOutcome {
  Found,
  NoProcess,     // the process has ended (or never was)
  NotPermitted,  // the process belongs to someone we may not look at
  NoImage,       // a kernel thread: it runs no file
  Failed,        // anything else; `error` holds the errno
};

struct ProcessImage {
  ImageOutcome outcome = ImageOutcome::Failed;
  std::string path;      // absolute, as this process's mount namespace sees it; set when Found
  bool deleted = false;  // the file was unlinked after the process started it; `path` is its last name
  int error = 0;
};

ProcessImage ProcessImageOf(pid_t pid);

// The uid that owns the process's /proc folder: the user it runs as, or root for a process that may not be
// looked into (a set-uid program, one that made itself undumpable). nullopt when there is no such process.
std::optional<uid_t> ProcessOwnerOf(pid_t pid);

// The native name of `path` on the volume whose directory or view holds it (the longest match wins), with
// backslashes; nullopt when no volume holds it, or the name is not valid UTF-8 or holds a backslash.
std::optional<std::u16string> NativeImageName(const VolumeMap& map, const std::string& path);
// The same path by the volume's drive letter ("C:\\dir\\file"); nullopt also when the volume has no letter.
std::optional<std::u16string> DrivePathName(const VolumeMap& map, const std::string& path);

}  // namespace zv
