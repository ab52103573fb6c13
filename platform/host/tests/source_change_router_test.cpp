// Changes the source watch reports reach the views: lost events drop every page the kernel holds of a view, so a
// file held open reads what its source holds now, even when its size and last-write time were put back.
#include "platform/host/source_change_router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <vector>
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

// A view of a hostfs volume on a temporary folder, with a router attached to it.
class RoutedView : public ::testing::Test {
 protected:
  void Start(zv::FuseViewOptions options) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a view needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    PsGetCurrentThread();
    source = std::make_unique<zvtest::TempDir>("router-source");
    mount = std::make_unique<zvtest::TempDir>("router-mount");
    ASSERT_EQ(zvnt::hostfs::Load(), STATUS_SUCCESS);
    ASSERT_EQ(zvnt::hostfs::MountVolume(source->path(), kVolume), STATUS_SUCCESS);
    view = std::make_unique<zv::FuseView>(options);
    ASSERT_EQ(view->Start(mount->path(), kVolume), STATUS_SUCCESS);
    router.Attach(source->path(), kVolume, view.get());
  }
  void TearDown() override {
    if (view != nullptr) {
      router.Detach(source->path());
      EXPECT_EQ(view->Stop(), STATUS_SUCCESS);
      view.reset();
    }
    if (source != nullptr) {
      EXPECT_EQ(zvnt::hostfs::DismountVolume(kVolume), STATUS_SUCCESS);
      EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_SUCCESS);
    }
  }
  void Route(unsigned what, ino_t inode, ino_t directory = 0) {
    zv::SourceChange change;
    change.volumeDirectory = source->path();
    change.what = what;
    change.inode = inode;
    change.directory = directory;
    router.Route(change);
  }

  std::unique_ptr<zvtest::TempDir> source, mount;
  std::unique_ptr<zv::FuseView> view;
  zv::SourceChangeRouter router;
};

TEST_F(RoutedView, LostEventsDropThePagesOfEveryFileOfTheView) {
  Start({});
  if (view == nullptr) return;
  const std::string inSource = *source / "held.txt";
  WriteAll(inSource, "first version");
  struct stat first {};
  ASSERT_EQ(::stat(inSource.c_str(), &first), 0);
  const int fd = ::open((*mount / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(ReadAt(fd, 64), "first version");  // in the kernel's pages now

  // Same size, and the last-write time put back: nothing the kernel compares tells the change.
  WriteAll(inSource, "other version");
  const struct timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, inSource.c_str(), times, 0), 0);
  ASSERT_EQ(ReadAt(fd, 64), "first version") << "the kernel's pages were not kept: the case shows nothing";

  Route(zv::SourceChange::Overflow, 0);
  EXPECT_EQ(ReadAt(fd, 64), "other version");
  ::close(fd);
}

struct Seen {
  off_t size;
  time_t mtime;
  mode_t mode;
};

Seen SeenOf(const struct stat& st) { return {st.st_size, st.st_mtim.tv_sec, st.st_mode & 07777}; }

bool operator==(const Seen& a, const Seen& b) { return a.size == b.size && a.mtime == b.mtime && a.mode == b.mode; }

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "size " << s.size << ", mtime " << s.mtime << ", mode " << std::oct << s.mode << std::dec;
}

// With attributes kept by the kernel, a handle held open sees every change at once: those made through the view
// (the kernel made them) and those made underneath (the watch reports them): size, times, mode and bytes; and a
// folder whose entries changed underneath shows its new times.
TEST_F(RoutedView, KeptAttributesAndPagesNeverOutliveAChangeThroughTheViewOrUnderneath) {
  zv::FuseViewOptions options;
  options.AttributeTimeout = 3600;
  Start(options);
  if (view == nullptr) return;
  const std::string inSource = *source / "held.txt", inView = *mount / "held.txt";
  WriteAll(inSource, "first version");
  const int held = ::open(inView.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  ASSERT_EQ(ReadAt(held, 64), "first version");  // pages and attributes in the kernel now
  const auto heldSees = [&] {
    struct stat st {};
    return ::fstat(held, &st) == 0 ? SeenOf(st) : Seen{-1, -1, 0};
  };
  const auto sourceHas = [&] {
    struct stat st {};
    return ::stat(inSource.c_str(), &st) == 0 ? SeenOf(st) : Seen{-2, -2, 0};
  };
  const auto setTime = [&](time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, inSource.c_str(), times, 0) == 0;
  };

  // Through the view: buffered and direct writes on other opens, and a truncation.
  {
    const int writer = ::open(inView.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(writer, "second, longer version", 22, 0), 22);
    EXPECT_EQ(ReadAt(held, 64), "second, longer version");
    EXPECT_EQ(heldSees(), sourceHas()) << "after a buffered write through the view";
    ASSERT_EQ(::ftruncate(writer, 6), 0);
    EXPECT_EQ(ReadAt(held, 64), "second");
    EXPECT_EQ(heldSees(), sourceHas()) << "after a truncation through the view";
    ::close(writer);
    const int direct = ::open(inView.c_str(), O_WRONLY | O_CLOEXEC | O_DIRECT);
    ASSERT_GE(direct, 0) << std::strerror(errno);
    void* page = std::aligned_alloc(4096, 4096);
    std::memset(page, 'd', 4096);
    ASSERT_EQ(::pwrite(direct, page, 4096, 0), 4096);
    std::free(page);
    ::close(direct);
    EXPECT_EQ(ReadAt(held, 8192), std::string(4096, 'd')) << "after a direct write through the view";
    EXPECT_EQ(heldSees(), sourceHas()) << "after a direct write through the view";
  }

  // Underneath: the kernel keeps what it had until the watch's report arrives, then drops it.
  struct stat file {};
  ASSERT_EQ(::stat(inSource.c_str(), &file), 0);
  const ino_t inode = file.st_ino;
  struct Case {
    const char* what;
    std::function<bool()> change;
    unsigned reported;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"new bytes, longer, older time",
       [&] {
         WriteAll(inSource, "third version, longer still");
         return setTime(1'000'000'000);
       },
       zv::SourceChange::Content | zv::SourceChange::Attributes, "third version, longer still"},
      {"same size, other time", [&] { WriteAll(inSource, "fourth version, same length"); return setTime(1'100'000'000); },
       zv::SourceChange::Content | zv::SourceChange::Attributes, "fourth version, same length"},
      {"mode alone", [&] { return ::chmod(inSource.c_str(), 0600) == 0; }, zv::SourceChange::Attributes,
       "fourth version, same length"},
  };
  for (const Case& c : cases) {
    const Seen before = heldSees();
    ASSERT_TRUE(c.change()) << c.what;
    ASSERT_EQ(heldSees(), before) << c.what << ": the kernel did not keep the attributes: the case shows nothing";
    Route(c.reported, inode);
    EXPECT_EQ(heldSees(), sourceHas()) << c.what;
    EXPECT_EQ(ReadAt(held, 64), c.bytes) << c.what;
  }
  // A lookup by name is current before any report.
  WriteAll(inSource, "fifth");
  struct stat byName {};
  ASSERT_EQ(::stat(inView.c_str(), &byName), 0);
  EXPECT_EQ(SeenOf(byName), sourceHas());
  ::close(held);

  // The root folder's entries changed underneath: its times are the source's once reported.
  struct stat root {};
  ASSERT_EQ(::stat(mount->path().c_str(), &root), 0);
  WriteAll(*source / "new.txt", "new");
  const struct timespec rootTimes[2] = {{1'200'000'000, 0}, {1'200'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source->path().c_str(), rootTimes, 0), 0);
  struct stat sourceRoot {};
  ASSERT_EQ(::stat(source->path().c_str(), &sourceRoot), 0);
  ASSERT_EQ(::stat(mount->path().c_str(), &root), 0);
  ASSERT_NE(root.st_mtim.tv_sec, 1'200'000'000) << "the kernel did not keep the root's attributes: the case shows nothing";
  Route(zv::SourceChange::Entries, 0, sourceRoot.st_ino);
  ASSERT_EQ(::stat(mount->path().c_str(), &root), 0);
  EXPECT_EQ(root.st_mtim.tv_sec, 1'200'000'000);
}

// Files of a folder the daemon writes itself, unseen by the watch, never keep their attributes: a handle held open
// sees their changes with no report at all. A name that only begins like the folder keeps them as any file does.
TEST_F(RoutedView, FilesOfAFolderTheDaemonWritesItselfNeverKeepAttributes) {
  zv::FuseViewOptions options;
  options.AttributeTimeout = 3600;
  options.SelfWrittenFolders = {"/cache"};
  Start(options);
  if (view == nullptr) return;
  ASSERT_EQ(::mkdir((*source / "CACHE").c_str(), 0755), 0);
  struct Case {
    std::string name;
    bool kept;
  };
  for (const Case& c : {Case{"CACHE/rows.bin", false}, Case{"cachebeside.bin", true}}) {
    WriteAll(*source / c.name, "first");
    const int held = ::open((*mount / c.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << c.name << ": " << std::strerror(errno);
    ASSERT_EQ(ReadAt(held, 64), "first") << c.name;
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);  // the read left the access time to be asked for
    WriteAll(*source / c.name, "second, longer");
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_EQ(st.st_size, c.kept ? 5 : 14) << c.name;
    EXPECT_EQ(ReadAt(held, 64), c.kept ? "first" : "second, longer") << c.name;
    ::close(held);
  }
}

}  // namespace
