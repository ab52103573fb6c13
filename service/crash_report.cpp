#include "service/crash_report.h"

#include "platform/base/utf.h"
#include "platform/win32/file_api.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zv {

namespace {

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

CCrashReportWriter::CCrashReportWriter() {
  std::vector<char16_t> folder(GetTempPathW(0, nullptr));
  GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  const std::string prefix = Utf16ToUtf8(folder.data());
  for (int i = 0; i < kNames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZenvaroService_%03X.dmp", static_cast<unsigned>(i));
    m_names[i] = prefix + name;
  }
  // The first call loads the unwinder, which allocates: never inside a signal handler.
  void* frames[2];
  (void)::backtrace(frames, 2);
}

const char* CCrashReportWriter::Write(DWORD code, const void* address) const noexcept {
  int fd = -1;
  const char* name = nullptr;
  for (const std::string& candidate : m_names) {
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
    if (fd >= 0) {
      name = candidate.c_str();
      break;
    }
    if (errno != EEXIST) return nullptr;
  }
  if (fd < 0) return nullptr;
  Put(fd, "Zenvaro Service crash report\ncode: 0x");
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
  return name;
}

}  // namespace zv
