// A file whose bytes changed while its size and last-write time were kept (a write through the view followed
// by putting the time back, a copy that keeps times, a change while the daemon was stopped) is read from its
// source, never from its old copy, and its row in the cache file is disabled: from a device cache, and from a
// memory cache whose copies ordinary reads take by fast I/O.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "common/cache_file.h"
#include "demo/demo_cache.h"
#include "driver/control_codes.h"
#include "platform/win32/device_io.h"
#include "platform/win32/file_api.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

// The reads the driver served from a cache, as its counters tell.
unsigned long long CacheReads() {
  zv::DioStat stat{};
  return ReadStat(stat) ? stat.CacheReads : ~0ull;
}

class StaleBytes : public ZenvarWorld, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    memoryCache = GetParam();
    ZenvarWorld::SetUp();
  }
  // The last-write time of the cache file's row for the file with this index, as the file on disk holds it;
  // -1 without such a row or when the cache file cannot be read.
  long long RowTime(ino_t fileIndex) {
    const std::optional<zv::CacheEntry> row = Row(fileIndex);
    return row ? static_cast<long long>(row->LastWriteTime) : -1;
  }

  // The cache file's row for the file with this index, and the file's page size, as the file on disk holds them.
  std::optional<zv::CacheEntry> Row(ino_t fileIndex, std::uint32_t* pageSize = nullptr) {
    std::string error;
    const std::u16string path = zv::DemoCachePath(u'D', &error);
    zv::CacheFile cache;
    HANDLE file = cache.Open(path.c_str(), false);
    if (file == nullptr) return std::nullopt;
    CloseHandle(file);
    if (pageSize != nullptr) *pageSize = cache.Header.PageSize;
    for (const zv::CacheEntry& row : cache.EntryTable) {
      if (row.FileId == fileIndex) return row;
    }
    return std::nullopt;
  }

  // D:'s cache file in its directory, as programs other than the daemon reach it.
  std::string CacheFilePosix() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cacheDir + "/ZENVARO", error)) return entry.path();
    return "";
  }

  // Another program writes into the cache file past the filter, through the name `writtenThrough` gives for the
  // cache file's own: the copy it changed is never served, from the cache file or from RAM filled from it, and
  // the file is no longer trusted.
  void ExpectCacheFileChangeNeverServed(const std::function<std::string(const std::string&)>& writtenThrough) {
    const std::string name = "apps/tool.bin";
    const std::string view = sourceView + "/" + name;
    const std::string& old = sourceFiles[name];

    struct stat source {};
    ASSERT_EQ(::stat((sourceDir + "/" + name).c_str(), &source), 0);
    std::uint32_t pageSize = 0;
    const std::optional<zv::CacheEntry> row = Row(source.st_ino, &pageSize);
    ASSERT_TRUE(row && row->LastWriteTime != 0 && pageSize != 0) << "the cache file holds an enabled copy";
    unsigned long long served = CacheReads();
    ASSERT_EQ(ReadAll(view, true), old);
    ASSERT_GT(CacheReads(), served) << "before the change the copy is served";

    // The copy's bytes, changed in place by a program of its own.
    const std::string written = writtenThrough(CacheFilePosix());
    ASSERT_FALSE(written.empty());
    const std::string garbage = Pattern(old.size(), 77);
    const int fd = ::open(written.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const off_t at = static_cast<off_t>(row->StartPage) * pageSize;
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), at), static_cast<ssize_t>(garbage.size()));
    ::close(fd);

    EXPECT_TRUE(Within([] { return LoadedCaches() == 0; })) << "the changed cache is still loaded";
    served = CacheReads();
    // Compared whole: a mismatch would print the file.
    EXPECT_TRUE(ReadAll(view, true) == old) << "read with O_DIRECT: bytes of the changed cache file";
    EXPECT_TRUE(ReadAll(view) == old) << "read through the page cache: bytes of the changed cache file";
    EXPECT_EQ(CacheReads(), served) << "reads were served from the changed cache";
    EXPECT_TRUE(CacheFileFlags() & zv::CF_NOTVALID) << "a later load would trust the changed file";
  }

  std::uint32_t CacheFileFlags() const {
    zv::CacheFileHeader header{};
    std::ifstream(CacheFilePosix(), std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
    return header.Flags;
  }
};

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
         WaitForLoadedCache();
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

// A second name made through the view (ln) leads to the same file: a write through it, with the time put back,
// is a change of the cached file.
TEST_P(StaleBytes, AChangeThroughASecondNameMadeInTheViewIsReadFromTheSource) {
  const std::string name = "apps/tool.bin";
  const std::string view = sourceView + "/" + name, second = sourceView + "/apps/tool-second.bin";
  const std::string& old = sourceFiles[name];
  struct stat first {};
  ASSERT_EQ(::stat((sourceDir + "/" + name).c_str(), &first), 0);
  ASSERT_GT(RowTime(first.st_ino), 0) << "the cache file holds an enabled copy";
  unsigned long long served = CacheReads();
  ASSERT_EQ(ReadAll(view, true), old);
  ASSERT_GT(CacheReads(), served) << "before the change the copy is served";
  ASSERT_EQ(ReadAll(view), old);  // the view's pages hold the old bytes now

  ASSERT_EQ(::link(view.c_str(), second.c_str()), 0) << std::strerror(errno);
  struct stat before {};
  ASSERT_EQ(::stat(view.c_str(), &before), 0);
  const std::string changed = Pattern(old.size(), 300);
  const int fd = ::open(second.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
  ::close(fd);
  PutTimesBack(second, before);

  served = CacheReads();
  EXPECT_TRUE(ReadAll(view, true) == changed) << "read with O_DIRECT: bytes of the old copy";
  EXPECT_TRUE(ReadAll(view) == changed) << "read through the page cache: bytes of the old copy";
  EXPECT_EQ(CacheReads(), served) << "bytes of the old copy were served";
  EXPECT_TRUE(Within([&] { return RowTime(first.st_ino) == 0; })) << "the row stays enabled in the cache file";
}

// Written in the cache volume's own directory.
TEST_P(StaleBytes, CacheFileBytesChangedByAnotherProgramAreNeverServed) {
  ExpectCacheFileChangeNeverServed([](const std::string& cacheFile) { return cacheFile; });
}

// The same through a hard link to the cache file in a folder no volume holds.
TEST_P(StaleBytes, CacheFileBytesChangedThroughAHardLinkElsewhereAreNeverServed) {
  ExpectCacheFileChangeNeverServed([&](const std::string& cacheFile) {
    const std::string link = root->path() + "/cache-link";
    return ::link(cacheFile.c_str(), link.c_str()) == 0 ? link : std::string();
  });
}

// A file of the volume written through another name of it, a hard link in a folder no volume holds or in
// another volume: a handle opened before the change reads the new bytes, not its copy's.
TEST_P(StaleBytes, AChangeThroughAHardLinkElsewhereReachesAHandleOpenBeforeIt) {
  const struct Case {
    const char* what;
    std::string name;
    std::string link;
  } cases[] = {
      {"a link in a folder outside every volume", "apps/tool.bin", root->path() + "/tool-link"},
      {"a link in another volume's folder", "readme.txt", cacheDir + "/readme-link"},
      // The link's own creation there tells the watch first that the folder lies in no volume.
      {"a link in a folder with no volume in or below it", "apps/small.dll", root->path() + "/elsewhere/dll-link"},
  };
  unsigned seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& old = sourceFiles[c.name];
    const int fd = ::open((sourceView + "/" + c.name).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const size_t length = (old.size() + 4095) / 4096 * 4096;
    void* buffer = std::aligned_alloc(4096, length);
    const auto readHeld = [&] {
      const ssize_t n = ::pread(fd, buffer, length, 0);
      return n > 0 ? std::string(static_cast<char*>(buffer), size_t(n)) : std::string();
    };
    unsigned long long served = CacheReads();
    EXPECT_TRUE(readHeld() == old);
    EXPECT_GT(CacheReads(), served) << "before the change the copy is served";

    std::filesystem::create_directories(std::filesystem::path(c.link).parent_path());
    // Made now: a new name changes the file's change time, and a copy older than that is not served.
    ASSERT_EQ(::link((sourceDir + "/" + c.name).c_str(), c.link.c_str()), 0) << std::strerror(errno);
    const std::string changed = Pattern(old.size(), ++seed);
    const int writer = ::open(c.link.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    EXPECT_EQ(::pwrite(writer, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    ::close(writer);
    // The source watch reports the change on its own thread.
    EXPECT_TRUE(Within([&] { return readHeld() == changed; })) << "the open handle reads its copy's bytes";
    std::free(buffer);
    ::close(fd);
    EXPECT_TRUE(ReadAll(sourceView + "/" + c.name) == changed) << "a new open, through the page cache";
  }
}

// The control panel's Remove deletes a cache file in the cache volume's own directory, past the filter: the
// cache stops and the daemon lets go of the file, so that nothing is served from it and its space comes free.
TEST_P(StaleBytes, ACacheFileDeletedByAnotherProgramIsLetGo) {
  const std::string name = "apps/tool.bin";
  const std::string view = sourceView + "/" + name;
  const std::string& old = sourceFiles[name];
  unsigned long long served = CacheReads();
  ASSERT_EQ(ReadAll(view, true), old);
  ASSERT_GT(CacheReads(), served) << "before the deletion the copy is served";

  const std::string path = CacheFilePosix();
  ASSERT_EQ(::unlink(path.c_str()), 0) << path << ": " << std::strerror(errno);
  EXPECT_TRUE(Within([] { return LoadedCaches() == 0; })) << "the deleted cache is still loaded";
  const std::string fds = "/proc/" + std::to_string(daemon->pid()) + "/fd";
  const auto holdsIt = [&] {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      if (std::filesystem::read_symlink(fd.path(), error).string().starts_with(path)) return true;
    }
    return false;
  };
  EXPECT_TRUE(Within([&] { return !holdsIt(); })) << "the daemon still holds the deleted cache file";
  served = CacheReads();
  EXPECT_TRUE(ReadAll(view, true) == old);
  EXPECT_EQ(CacheReads(), served) << "reads were served from the deleted cache file";
}

std::string CacheKind(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "MemoryCache" : "DeviceCache";
}

INSTANTIATE_TEST_SUITE_P(Caches, StaleBytes, ::testing::Bool(), CacheKind);

// S: and T: on two fresh file systems, which number their files alike.
class StaleBytesOnTwinVolumes : public StaleBytes {
 protected:
  void SetUp() override {
    tmpfsSource = tmpfsCovered = true;
    StaleBytes::SetUp();
  }
};

// A file of T: with the number, size and last-write time of a cached file of S:, at a path whose name hash is
// the cached file's, made before the cache was built: T:'s own bytes are read, never the copy of S:'s file.
TEST_P(StaleBytesOnTwinVolumes, AFileOfAnotherVolumeWithTheSameNumberIsNotServedTheCopy) {
  const struct Case {
    const char* what;
    std::string cached;
    std::string twin;
  } cases[] = {
      {"the same path", "page.dat", "page.dat"},
      {"another path with the same name hash", "readme.txt", "meadre.txt"},
  };
  ASSERT_EQ(StopDaemon(), 0);
  unsigned seed = 400, filler = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string cachedName = u"\\" + std::u16string(c.cached.begin(), c.cached.end());
    const std::u16string twinName = u"\\" + std::u16string(c.twin.begin(), c.twin.end());
    const auto hash = [](std::u16string name) {
      for (char16_t& u : name) u = u >= u'a' && u <= u'z' ? char16_t(u - 32) : u;
      return zv::ComputeNameHash(name.data(), name.size());
    };
    ASSERT_EQ(hash(cachedName), hash(twinName));
    struct stat cached {};
    ASSERT_EQ(::stat((sourceDir + "/" + c.cached).c_str(), &cached), 0);
    // New files take the next number: the ones below the cached file's are moved aside.
    const std::string twin = coveredDir + "/" + c.twin;
    struct stat made {};
    for (;;) {
      WriteAll(twin, Pattern(size_t(cached.st_size), ++seed));
      ASSERT_EQ(::stat(twin.c_str(), &made), 0);
      if (made.st_ino >= cached.st_ino) break;
      const std::string aside = coveredDir + "/filler-" + std::to_string(++filler);
      ASSERT_EQ(::rename(twin.c_str(), aside.c_str()), 0) << std::strerror(errno);
    }
    ASSERT_EQ(made.st_ino, cached.st_ino) << "T: numbers its files unlike S:";
    PutTimesBack(twin, cached);
    coveredFiles[c.twin] = ReadAll(twin);
  }
  std::string error;
  ASSERT_EQ(MakeCache(&error), static_cast<int>(sourceFiles.size())) << error;
  StartDaemon();
  WaitForLoadedCache();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned long long served = CacheReads();
    ASSERT_EQ(ReadAll(sourceView + "/" + c.cached, true), sourceFiles[c.cached]);
    ASSERT_GT(CacheReads(), served) << "S:'s file is served its copy";
    const std::string twin = coveredDir + "/" + c.twin;
    served = CacheReads();
    EXPECT_TRUE(ReadAll(twin, true) == coveredFiles[c.twin]) << "read with O_DIRECT: bytes of S:'s copy";
    EXPECT_TRUE(ReadAll(twin) == coveredFiles[c.twin]) << "read through the page cache: bytes of S:'s copy";
    EXPECT_EQ(CacheReads(), served) << "T:'s file was served from a cache";
  }
}

INSTANTIATE_TEST_SUITE_P(Caches, StaleBytesOnTwinVolumes, ::testing::Bool(), CacheKind);

}  // namespace
}  // namespace zvtest
