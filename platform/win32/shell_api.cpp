/*
 * Opens URLs and files with the desktop's opener and starts programs, detached from this process.
 * ShellExecuteW sorts its argument into URL or path and passes it to OpenWithOpener, which puts
 * the opener's command in front. That call and StartProgram both go through one replaceable
 * launcher, SpawnDetached unless SetLauncher has set another.
 */
#include "platform/win32/shell_api.h"

#include "platform/base/replaceable.h"
#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace zv::win32 {

namespace {

constexpr INT kOpened = 42;  // any value above 32 means success

// Double fork: the opener belongs to no one here, so it leaves no zombie; a pipe closed by the exec tells
// whether it started.
bool SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      ::execvp(args[0], args.data());
    }
    // Two failures get past this line: the grandchild, whose value is 0, after a failed exec, and
    // the child, with -1, after a failed fork. Both send their errno.
    if (grandchild > 0) ::_exit(0);
    const int err = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(pipeFds[1], &err, sizeof(err));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(pipeFds[0], &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  // End of file without data means that exec closed the last write end. An error number makes n
  // positive, and the start counts as failed.
  return n == 0;
}

Replaceable<Launcher>& TheLauncher() {
  static auto* launcher = new Replaceable<Launcher>(SpawnDetached);
  return *launcher;
}

// Accepts a letter, then letters, digits, plus, minus or dot, up to a colon, with at least two
// characters before it. "mailto:x" stops at index 6 and is a URL; "C:\a" stops at 1 and is a path.
bool IsUrl(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z') ||
                             (i > 0 && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' ||
                                        text[i] == u'-' || text[i] == u'.'))))
    ++i;
  return i >= 2 && i < text.size() && text[i] == u':';  // "C:\..." is a drive, not a scheme
}

HINSTANCE Result(INT code) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code)); }

}  // namespace

Launcher SetLauncher(Launcher launcher) { return TheLauncher().Exchange(std::move(launcher)); }

INT OpenWithOpener(const std::string& target) {
  // The variable names one program and is not split into words; an empty one counts as unset.
  const char* command = std::getenv("ZV_OPEN_COMMAND");
  // Success means that the opener started; its exit status is not looked at.
  return TheLauncher().Get()({command && *command ? command : "xdg-open", target}) ? kOpened : SE_ERR_NOASSOC;
}

bool StartProgram(const std::vector<std::string>& argv) { return TheLauncher().Get()(argv); }

}  // namespace zv::win32

using namespace zv::win32;

HINSTANCE ShellExecuteW(HWND /*window*/, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR /*directory*/, INT /*showCommand*/) {
  if (!file || !*file) return Result(SE_ERR_FNF);
  // Only the default verb or exactly "open" is served, and only without parameters.
  if ((operation && std::u16string_view(operation) != u"open") || (parameters && *parameters))
    return Result(SE_ERR_NOASSOC);
  if (IsUrl(file)) return Result(zv::win32::OpenWithOpener(zv::Utf16ToUtf8(file)));

  DWORD error = ERROR_SUCCESS;
  const auto path = zv::win32::ResolvePath(file, &error);
  char absolute[PATH_MAX];
  // realpath fails for a missing file, which gives SE_ERR_FNF, and its absolute result does not
  // depend on the opener's working directory.
  if (!path || !::realpath(path->c_str(), absolute)) return Result(SE_ERR_FNF);
  return Result(zv::win32::OpenWithOpener(absolute));
}
