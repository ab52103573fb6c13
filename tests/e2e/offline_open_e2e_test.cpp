// The system's own reads through a view: the service opens a source as an offline reader (as it does to copy it
// into a cache) and gets the source's bytes from the volume, neither served from the cache nor noted in the
// journal; ordinary reads of the same files are served from the cache and noted. An unprivileged program that
// asks for the same open flag reads like any other program.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "driver/control_codes.h"
#include "driver/control_records.h"
#include "platform/win32/device_io.h"
#include "platform/win32/file_api.h"
#include "platform/win32/memory_api.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

constexpr DWORD kChunk = 64 << 10;  // a whole number of sectors on any volume

// Sends a request over the control socket of this test's daemon (the link the programs keep for the
// process would still lead to an earlier test's daemon).
template <class Out>
bool Query(ULONG code, Out* out) {
  HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, code, nullptr, 0, out, sizeof *out, &returned, nullptr);
  CloseHandle(device);
  return ok && returned > 0;
}

class OfflineOpens : public ZenvarWorld {
 protected:
  // The read counters of the driver's statistics (copied out of the packed record).
  struct Counters {
    ULONGLONG CacheReads, CacheBytes, UntrackedReads, UntrackedBytes;
  };
  static Counters Stat() {
    zv::DioStat stat{};
    EXPECT_TRUE(Query(zv::DIO_NT_GET_STAT, &stat));
    return Counters{stat.CacheReads, stat.CacheBytes, stat.UntrackedReads, stat.UntrackedBytes};
  }

  // Collects the journal the way the service does; the names of the files it noted since the last collection.
  static std::set<std::u16string> CollectJournal() {
    std::set<std::u16string> names;
    auto journal = std::make_unique<zv::DioJornal>();
    ULONG count = 0;
    do {
      if (!Query(zv::DIO_NT_GET_JORNAL, journal.get())) {
        ADD_FAILURE() << "the journal cannot be collected";
        break;
      }
      count = journal->Count;
      for (ULONG i = 0; i < std::min(count, zv::DIO_JORNAL_RECORDS); ++i) {
        WCHAR name[zv::DIO_PATH_CHARS];
        std::memcpy(name,
                    reinterpret_cast<const BYTE*>(journal.get()) + offsetof(zv::DioJornal, Records) +
                        i * sizeof(zv::DioJornalRecord) + offsetof(zv::DioJornalRecord, FullName),
                    sizeof name);
        names.insert(std::u16string(name, std::char_traits<char16_t>::length(name)));
      }
    } while (count == zv::DIO_JORNAL_RECORDS);
    return names;
  }

  static bool Noted(const std::set<std::u16string>& names, const std::u16string& tail) {
    for (const std::u16string& name : names)
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
  }

  // Reads a whole file the way the service reads a source it copies: unbuffered, as an offline reader.
  static std::string ReadOffline(const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_OFFLINE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<open failed>";
    void* buffer = VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    std::string bytes;
    DWORD got = 0;
    while (ReadFile(file, buffer, kChunk, &got, nullptr) && got > 0) bytes.append(static_cast<char*>(buffer), got);
    VirtualFree(buffer, 0, MEM_RELEASE);
    CloseHandle(file);
    return bytes;
  }
};

TEST_F(OfflineOpens, TheServicesReadsComeFromTheSourceUncountedWhileOrdinaryReadsComeFromTheCache) {
  const std::string& bytes = sourceFiles.at("readme.txt");
  CollectJournal();

  // An ordinary read: served from the cache and noted.
  Counters before = Stat();
  ASSERT_EQ(ReadAll(sourceView + "/readme.txt", true), bytes);
  Counters after = Stat();
  EXPECT_GT(after.CacheReads, before.CacheReads);
  EXPECT_GE(after.CacheBytes - before.CacheBytes, bytes.size());
  EXPECT_TRUE(Noted(CollectJournal(), u"\\README.TXT"));

  // The service's read of the same file: the source's bytes, through the driver, from the volume, not noted.
  before = Stat();
  EXPECT_EQ(ReadOffline(u"S:\\readme.txt"), bytes);
  after = Stat();
  EXPECT_EQ(after.CacheReads, before.CacheReads);
  EXPECT_EQ(after.CacheBytes, before.CacheBytes);
  EXPECT_GT(after.UntrackedReads, before.UntrackedReads) << "the read did not reach the driver as an offline read";
  EXPECT_GE(after.UntrackedBytes - before.UntrackedBytes, bytes.size());
  EXPECT_FALSE(Noted(CollectJournal(), u"\\README.TXT"));
}

// Reads the file as user nobody who holds the right to open it with O_NOATIME (CAP_FOWNER); the exit code says
// whether the bytes came back whole.
int ReadAsUnprivilegedOwnerOfNoatime(const std::string& path, size_t size) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    caps[0].effective = caps[0].permitted = 1u << CAP_FOWNER;
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(3);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_DIRECT);
    if (fd < 0) ::_exit(4);
    void* buffer = std::aligned_alloc(4096, kChunk);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer, kChunk)) > 0;) total += static_cast<size_t>(n);
    ::_exit(total == size ? 0 : 5);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(OfflineOpens, AnUnprivilegedProgramAskingForTheSameOpenIsAnOrdinaryReader) {
  const std::string& bytes = sourceFiles.at("apps/tool.bin");
  CollectJournal();
  const Counters before = Stat();
  ASSERT_EQ(ReadAsUnprivilegedOwnerOfNoatime(sourceView + "/apps/tool.bin", bytes.size()), 0);
  const Counters after = Stat();
  EXPECT_GT(after.CacheReads, before.CacheReads);
  EXPECT_GE(after.CacheBytes - before.CacheBytes, bytes.size());
  EXPECT_TRUE(Noted(CollectJournal(), u"\\APPS\\TOOL.BIN"));
}

}  // namespace
}  // namespace zvtest
