/*
 * Reads text files into lines and writes text back as UTF-8. Both readers decode through
 * WideTextStream and share AppendLines; they add to the caller's vector without clearing it, and
 * leave it untouched when the file cannot be read. Both writers convert the text first and send it
 * through WriteAll.
 */
#include "common/text_file.h"

#include "common/read_text_line.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zv {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt write before it takes any bytes, and a write may take only some of
    // them; both cases go round again from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void AppendLines(WideTextStream& stream, std::vector<std::u16string>& lines) {
  std::u16string line;
  while (ReadTextLine(stream, line)) lines.push_back(line);
}

}  // namespace

bool ReadTextFileLines(const std::string& path, std::vector<std::u16string>& lines, TextEncoding encoding) {
  auto stream = WideTextStream::Open(Utf8ToUtf16(path).c_str(), encoding);
  if (!stream) return false;
  AppendLines(*stream, lines);
  return true;
}

DWORD ReadBoundedTextFileLines(const std::string& path, std::size_t maxBytes, std::vector<std::u16string>& lines) {
  win32::WholeFile file;
  const DWORD error = win32::ReadWholeFile(Utf8ToUtf16(path), maxBytes, &file);
  if (error != ERROR_SUCCESS) return error;
  WideTextStream stream(file.bytes, TextEncoding::Utf8);
  AppendLines(stream, lines);
  return ERROR_SUCCESS;
}

bool RewriteTextFile(const std::string& path, const std::u16string& text) {
  // Placed beside the target so that the rename stays on one file system; mkstemp fills in the X's
  // in place.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  // The new file keeps the mode of the one it replaces.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0664;
  // mkstemp creates the file for its owner alone, so the mode is set explicitly. The sync comes
  // before the rename so that the name does not move to data still unwritten.
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, Utf16ToUtf8(text)) && ::fsync(fd) == 0;
  // Kept at once, since close may overwrite errno.
  const int writeError = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    SetLastError(Win32ErrorFromErrno(ok ? errno : writeError));
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool AppendTextEntry(const std::string& path, const std::u16string& entry) {
  // O_APPEND puts each write at the current end, even when another process has added to the file
  // meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, Utf16ToUtf8(entry));
  ::close(fd);
  return ok;
}

}  // namespace zv
