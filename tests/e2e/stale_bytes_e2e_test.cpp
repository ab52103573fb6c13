// A file whose bytes changed while its size and last-write time were kept (a write through the view followed
// by putting the time back, a copy that keeps times, a change while the daemon was stopped) is read from its
// source, never from its old copy, and its row in the cache file is disabled: from a device cache, and from a
// memory cache whose copies ordinary reads take by fast I/O.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "common/cache_file.h"
#include "demo/demo_cache.h"
#include "platform/win32/file_api.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

class StaleBytes : public ZenvarWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    memoryCache = GetParam();
    ZenvarWorld::SetUp();
  }
  // The last-write time of the cache file's row for the file with this index, as the file on disk holds it;
  // -1 without such a row or when the cache file cannot be read.
  long long RowTime(ino_t fileIndex) {
    std::string error;
    const std::u16string path = zv::DemoCachePath(u'D', &error);
    zv::CacheFile cache;
    HANDLE file = cache.Open(path.c_str(), false);
    if (file == nullptr) return -1;
    CloseHandle(file);
    for (const zv::CacheEntry& row : cache.EntryTable) {
      if (row.FileId == fileIndex) return static_cast<long long>(row.LastWriteTime);
    }
    return -1;
  }
};

// The reads the driver served from a cache, as its counters tell.
unsigned long long CacheReads() {
  zv::DioStat stat{};
  return ReadStat(stat) ? stat.CacheReads : ~0ull;
}

void PutTimesBack(const std::string& path, const struct stat& before) {
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path << ": " << std::strerror(errno);
}

TEST_P(StaleBytes, AChangeThatKeepsSizeAndTimeIsReadFromTheSourceAndDisablesTheRow) {
  const struct Case {
    const char* what;
    std::string name;
    std::function<void(const std::string& name, const std::string& bytes)> change;
  } cases[] = {
      {"written through the view by a write-only open (dd conv=notrunc), time put back (touch -r)", "apps/tool.bin",
       [&](const std::string& name, const std::string& bytes) {
         const std::string path = sourceView + "/" + name;
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0) << std::strerror(errno);
         ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         ::close(fd);
         PutTimesBack(path, before);
       }},
      {"rewritten beneath the view with its times copied back (cp -p)", "readme.txt",
       [&](const std::string& name, const std::string& bytes) {
         const std::string path = sourceDir + "/" + name;
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         WriteAll(path, bytes);
         PutTimesBack(path, before);
       }},
      {"rewritten with its times kept while the daemon was stopped", "apps/small.dll",
       [&](const std::string& name, const std::string& bytes) {
         ASSERT_EQ(StopDaemon(), 0);
         const std::string path = sourceDir + "/" + name;
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         WriteAll(path, bytes);
         PutTimesBack(path, before);
         StartDaemon();
       }},
  };
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = sourceView + "/" + c.name;
    const std::string& old = sourceFiles[c.name];
    struct stat first {};
    ASSERT_EQ(::stat((sourceDir + "/" + c.name).c_str(), &first), 0);
    ASSERT_GT(RowTime(first.st_ino), 0) << "the cache file holds an enabled copy";
    unsigned long long served = CacheReads();
    ASSERT_EQ(ReadAll(view, true), old);
    ASSERT_GT(CacheReads(), served) << "before the change the copy is served";
    ASSERT_EQ(ReadAll(view), old);  // the view's pages hold the old bytes now

    const std::string changed = Pattern(old.size(), ++seed);
    c.change(c.name, changed);
    struct stat after {};
    ASSERT_EQ(::stat(view.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, first.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, first.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec / 100, first.st_mtim.tv_nsec / 100) << "the same last-write time";

    served = CacheReads();
    EXPECT_EQ(ReadAll(view, true), changed) << "read with O_DIRECT";
    EXPECT_EQ(ReadAll(view), changed) << "read through the page cache";
    EXPECT_EQ(CacheReads(), served) << "bytes of the old copy were served";
    EXPECT_TRUE(Within([&] { return RowTime(first.st_ino) == 0; })) << "the row stays enabled in the cache file";
  }
}

INSTANTIATE_TEST_SUITE_P(Caches, StaleBytes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "MemoryCache" : "DeviceCache");
                         });

}  // namespace
}  // namespace zvtest
