#include "platform/host/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

using zv::FileIdentityAt;
using zv::Unchanged;

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sets the modification time of `path` back to `mtime`, the way a careful writer hides a change.
void SetMtime(const std::string& path, const struct timespec& mtime) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Kernels without fine-grained timestamps stamp changes from a clock that moves in ticks; a change in the same
// tick as the snapshot would carry the same times. Let the tick pass first (bounded).
void PassTheTickOf(std::int64_t ns) {
  for (int i = 0; i < 1000; ++i) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > ns) return;
    usleep(1000);
  }
}

}  // namespace

TEST(FileIdentity, EveryKindOfChangeShows) {
  zvtest::TempDir dir("identity");
  const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  const std::string file = dir / "f";
  const struct { const char* what; std::function<void()> change; bool same; } cases[] = {
      {"nothing", [] {}, true},
      {"read", [&] { std::ifstream(file).get(); }, true},
      {"same-size rewrite with the time set back",
       [&] {
         struct stat st {};
         stat(file.c_str(), &st);
         Write(file, "HELLO");
         SetMtime(file, st.st_mtim);
       },
       false},
      {"truncation", [&] { ASSERT_EQ(truncate(file.c_str(), 2), 0); }, false},
      {"replaced by rename",
       [&] {
         Write(dir / "new", "hello");
         ASSERT_EQ(rename((dir / "new").c_str(), file.c_str()), 0);
       },
       false},
      {"mode change", [&] { ASSERT_EQ(chmod(file.c_str(), 0600), 0); }, false},
  };
  for (const auto& c : cases) {
    Write(file, "hello");
    const auto before = FileIdentityAt(dirFd, "f");
    ASSERT_TRUE(before) << c.what;
    PassTheTickOf(std::max(before->ctimeNs, before->mtimeNs));
    c.change();
    EXPECT_EQ(Unchanged(*before, FileIdentityAt(dirFd, "f")), c.same) << c.what;
  }

  const auto before = FileIdentityAt(dirFd, "f");
  ASSERT_TRUE(before);
  const int fd = openat(dirFd, "f", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Unchanged(*before, zv::FileIdentityOfFd(fd)));
  close(fd);
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_FALSE(Unchanged(*before, FileIdentityAt(dirFd, "f")));
  EXPECT_FALSE(zv::FileIdentityOfFd(-1));
  close(dirFd);
}
