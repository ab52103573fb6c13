/*
 * The constructor prepares every path and the heading in advance, so that Write can run in a
 * signal handler without building strings. Write has OpenFolder make and check the folder, creates
 * the report relative to that open descriptor, and sends the text out piece by piece with plain
 * write calls from stack buffers.
 */
#include "service/crash_report.h"

#include "platform/base/zenvaro_root.h"
#include "platform/host/admin_group.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zv {

namespace {

// Continues after a partial or interrupted write; on any other error the rest of this text is
// dropped and the caller is not told.
void Put(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<size_t>(written);
  }
}

void Put(int fd, const char* text) { Put(fd, text, std::strlen(text)); }

// Digits come out lowest first and are then reversed. Value 11 in base 16 with minDigits 8 gives
// 0000000B; with minDigits 1 a zero still prints as 0. The 24 places hold the 20 decimal digits of
// the largest 64-bit value, and minDigits must not exceed them.
void PutNumber(int fd, unsigned long long value, unsigned base, int minDigits) {
  char digits[24];
  int n = 0;
  while (value != 0 || n < minDigits) {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  }
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  Put(fd, text, static_cast<size_t>(n));
}

void CopyFile(int fd, const char* path) {
  const int source = ::open(path, O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Put(fd, buffer, static_cast<size_t>(n));
  }
  ::close(source);
}

}  // namespace

std::string CCrashReportWriter::Folder() { return UnderZenvaroRoot("var/lib/zenvaro/crash"); }

CCrashReportWriter::CCrashReportWriter(const char* program, const char* heading)
    : m_adminGroup(AdminGroupId()), m_heading(std::string(heading) + " crash report\ncode: 0x") {
  const std::string folder = Folder();
  m_folders[kFolders - 1] = folder;
  // Each parent is the path below it cut at its last slash, so index 0 ends as the root's var and
  // the array runs from the outermost folder inwards.
  for (int i = kFolders - 1; i > 0; --i)
    m_folders[i - 1] = m_folders[i].substr(0, m_folders[i].rfind('/'));
  for (int i = 0; i < kNames; ++i) {
    // With the 8 characters of an ending such as _000.dmp and the closing NUL, program may have up
    // to 23 characters before the name is cut.
    char name[32];
    std::snprintf(name, sizeof name, "%s_%03X.dmp", program, static_cast<unsigned>(i));
    m_names[i] = folder + "/" + name;
    m_leaves[i] = name;
  }
  // The first call loads the unwinder, which allocates: never inside a signal handler.
  void* frames[2];
  (void)::backtrace(frames, 2);
}

int CCrashReportWriter::OpenFolder() const noexcept {
  // Results are ignored because the folders usually exist already; the open below decides. The
  // order matters, as each folder needs its parent.
  for (int i = 0; i < kFolders; ++i) ::mkdir(m_folders[i].c_str(), i == kFolders - 1 ? 0750 : 0755);
  const int fd = ::open(m_folders[kFolders - 1].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat facts {};
  // The facts are read from the open descriptor, so they describe the very folder in which the
  // report is then created.
  const bool ours = ::fstat(fd, &facts) == 0 && (facts.st_uid == 0 || facts.st_uid == ::geteuid());
  const bool groupMayWrite = (facts.st_mode & S_IWGRP) != 0;
  // A folder that another user made or anyone else may write in is not used: its names could be laid for us.
  if (!ours || (facts.st_mode & S_IWOTH) || (groupMayWrite && !(m_adminGroup && facts.st_gid == *m_adminGroup))) {
    ::close(fd);
    return -1;
  }
  // Passing -1 keeps the owner and changes only the group; if that fails the folder is still used.
  if (m_adminGroup && facts.st_gid != *m_adminGroup) (void)::fchown(fd, static_cast<uid_t>(-1), *m_adminGroup);
  return fd;
}

const char* CCrashReportWriter::Write(DWORD code, const void* address) const noexcept {
  const int folder = OpenFolder();
  if (folder < 0) return nullptr;
  int fd = -1;
  const char* name = nullptr;
  for (int i = 0; i < kNames; ++i) {
    // O_EXCL makes an existing report fail with EEXIST rather than be overwritten.
    fd = ::openat(folder, m_leaves[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
    if (fd >= 0) {
      name = m_names[i].c_str();
      break;
    }
    // Only a taken name is a reason to try the next one; another error ends the search.
    if (errno != EEXIST) break;
  }
  ::close(folder);
  if (fd < 0) return nullptr;
  // The heading already ends in "code: 0x", so code 11 completes the line as "code: 0x0000000B
  // (11)".
  Put(fd, m_heading.c_str());
  PutNumber(fd, code, 16, 8);
  Put(fd, " (");
  PutNumber(fd, code, 10, 1);
  Put(fd, ")\naddress: 0x");
  PutNumber(fd, reinterpret_cast<ULONG_PTR>(address), 16, 16);
  Put(fd, "\npid: ");
  PutNumber(fd, static_cast<unsigned long long>(::getpid()), 10, 1);
  Put(fd, "\nthread: ");
  PutNumber(fd, static_cast<unsigned long long>(::gettid()), 10, 1);
  Put(fd, "\n\nbacktrace:\n");
  void* frames[64];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), fd);
  Put(fd, "\nmemory map:\n");
  CopyFile(fd, "/proc/self/maps");
  ::close(fd);
  // Points into m_names, so it is valid only as long as this writer lives.
  return name;
}

}  // namespace zv
