// Changes the source watch reports reach the views: lost events drop every page the kernel holds of a view, so a
// file held open reads what its source holds now, even when its size and last-write time were put back.
#include "platform/host/source_change_router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/system_thread.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr char16_t kVolume[] = u"\\Device\\RouterVolume";

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadAt(int fd, size_t size) {
  std::string bytes(size, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), size, 0);
  return n >= 0 ? bytes.substr(0, static_cast<size_t>(n)) : "<" + std::string(std::strerror(errno)) + ">";
}

TEST(SourceChangeRouter, LostEventsDropThePagesOfEveryFileOfTheView) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a view needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  PsGetCurrentThread();
  zvtest::TempDir source("router-source"), mount("router-mount");
  ASSERT_EQ(zvnt::hostfs::Load(), STATUS_SUCCESS);
  ASSERT_EQ(zvnt::hostfs::MountVolume(source.path(), kVolume), STATUS_SUCCESS);
  {
    zv::FuseView view;
    ASSERT_EQ(view.Start(mount.path(), kVolume), STATUS_SUCCESS);
    zv::SourceChangeRouter router;
    router.Attach(source.path(), kVolume, &view);

    const std::string inSource = source / "held.txt";
    WriteAll(inSource, "first version");
    struct stat first {};
    ASSERT_EQ(::stat(inSource.c_str(), &first), 0);
    const int fd = ::open((mount / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(ReadAt(fd, 64), "first version");  // in the kernel's pages now

    // Same size, and the last-write time put back: nothing the kernel compares tells the change.
    WriteAll(inSource, "other version");
    const struct timespec times[2] = {first.st_atim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, inSource.c_str(), times, 0), 0);
    ASSERT_EQ(ReadAt(fd, 64), "first version") << "the kernel's pages were not kept: the case shows nothing";

    zv::SourceChange lost;
    lost.volumeDirectory = source.path();
    lost.what = zv::SourceChange::Overflow;
    router.Route(lost);
    EXPECT_EQ(ReadAt(fd, 64), "other version");
    ::close(fd);
    router.Detach(source.path());
    EXPECT_EQ(view.Stop(), STATUS_SUCCESS);
  }
  EXPECT_EQ(zvnt::hostfs::DismountVolume(kVolume), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_SUCCESS);
}

}  // namespace
