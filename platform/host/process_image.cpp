#include "platform/host/process_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

#include "platform/base/utf.h"
#include "platform/host/mount_info.h"

namespace zv {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

ProcessImage Outcome(ImageOutcome outcome, int error) {
  ProcessImage image;
  image.outcome = outcome;
  image.error = error;
  return image;
}

}  // namespace

ProcessImage ProcessImageOf(pid_t pid) {
  if (pid <= 0) return Outcome(ImageOutcome::NoProcess, ESRCH);
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string link = proc + "/exe";
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(link.c_str(), target, PATH_MAX);
  if (n < 0) {
    const int error = errno;
    struct stat st {};
    switch (error) {
      case ENOENT:
        // Kernel threads keep their /proc folder but have no image; a process that ended has neither.
        return stat(proc.c_str(), &st) == 0 ? Outcome(ImageOutcome::NoImage, error)
                                            : Outcome(ImageOutcome::NoProcess, error);
      case ESRCH: return Outcome(ImageOutcome::NoProcess, error);
      case EACCES:
      case EPERM: return Outcome(ImageOutcome::NotPermitted, error);
      default: return Outcome(ImageOutcome::Failed, error);
    }
  }
  if (n == PATH_MAX) return Outcome(ImageOutcome::Failed, ENAMETOOLONG);
  ProcessImage image = Outcome(ImageOutcome::Found, 0);
  image.path.assign(target, static_cast<std::size_t>(n));
  // The kernel marks an unlinked image by a suffix that a real name could carry too; the link count of the
  // file itself tells them apart.
  struct stat st {};
  if (std::string_view(image.path).ends_with(kDeletedMark) && stat(link.c_str(), &st) == 0 && st.st_nlink == 0) {
    image.path.resize(image.path.size() - kDeletedMark.size());
    image.deleted = true;
  }
  return image;
}

std::optional<uid_t> ProcessOwnerOf(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

namespace {

// The volume whose directory or view holds `path` (the longest match wins) and the rest of the path below it,
// with backslashes; nullopt when no volume holds it, or the rest is not valid UTF-8 or holds a backslash.
std::optional<std::pair<const VolumeMapEntry*, std::u16string>> VolumeHolding(const VolumeMap& map,
                                                                              const std::string& path) {
  const VolumeMapEntry* holder = nullptr;
  std::size_t rootLength = 0;
  for (const VolumeMapEntry& entry : map.Entries()) {
    for (const std::string* root : {&entry.directory, &entry.view}) {
      if (root->empty() || !PathIsAtOrBelow(path, *root)) continue;
      std::size_t length = root->size();
      while (length > 1 && (*root)[length - 1] == '/') --length;
      if (!holder || length > rootLength) {
        holder = &entry;
        rootLength = length;
      }
    }
  }
  if (!holder) return std::nullopt;
  std::string_view rest(path);
  rest.remove_prefix(rootLength == 1 ? 0 : rootLength);
  // A backslash would read as a separator on the other side.
  if (rest.find('\\') != std::string_view::npos) return std::nullopt;
  const std::optional<std::u16string> rel = Utf8ToUtf16Strict(rest);
  if (!rel) return std::nullopt;
  std::u16string below = rel->empty() ? u"\\" : u"";
  for (const char16_t c : *rel) below.push_back(c == u'/' ? u'\\' : c);
  return std::make_pair(holder, below);
}

}  // namespace

std::optional<std::u16string> NativeImageName(const VolumeMap& map, const std::string& path) {
  const auto holding = VolumeHolding(map, path);
  if (!holding) return std::nullopt;
  return holding->first->device + holding->second;
}

std::optional<std::u16string> DrivePathName(const VolumeMap& map, const std::string& path) {
  const auto holding = VolumeHolding(map, path);
  if (!holding || !holding->first->letter) return std::nullopt;
  return std::u16string{holding->first->letter, u':'} + holding->second;
}

}  // namespace zv
