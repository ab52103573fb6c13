/*
 * Checks how a pid becomes the path of its program, and how that path is then named on a volume.
 * ProcessImageOf is tried on live, ended, foreign and kernel processes and on a program unlinked
 * while it runs, each with its own outcome. NativeImageName and DrivePathName need no process:
 * they turn a host path into a device or drive-letter name through a parsed volume map.
 */
#include "platform/host/process_image.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

using zv::ImageOutcome;
using zv::ProcessImageOf;

namespace {

// Waits (bounded) until the child runs `program`, that is until its exec is done.
bool RunsWithin(pid_t pid, const std::string& program) {
  // 2000 passes of 5 ms bound the wait to about ten seconds. Until its exec is done a child still
  // shows the test's own image, so the path is compared and not just the outcome.
  for (int i = 0; i < 2000; ++i) {
    const zv::ProcessImage image = ProcessImageOf(pid);
    if (image.outcome == ImageOutcome::Found && image.path == program) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST(ProcessImage, OwnImageEndedProcessAndKernelThread) {
  const zv::ProcessImage self = ProcessImageOf(getpid());
  ASSERT_EQ(self.outcome, ImageOutcome::Found);
  EXPECT_EQ(self.path, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(self.deleted);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ProcessImageOf(child).outcome, ImageOutcome::NoProcess);
  // Pid 0 names no process in /proc.
  EXPECT_EQ(ProcessImageOf(0).outcome, ImageOutcome::NoProcess);

  std::string comm;
  // Pid 2 is the kernel's kthreadd on a host, but in a container it may be missing or some other
  // program. A missing file leaves comm empty, and the check is skipped.
  std::ifstream("/proc/2/comm") >> comm;
  if (comm == "kthreadd") {
    EXPECT_EQ(ProcessImageOf(2).outcome, ImageOutcome::NoImage);
  }
}

TEST(ProcessImage, AnotherUsersProcessIsNotPermitted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The test's own process, looked at by a child that gave up root.
  const pid_t parent = getpid();
  // A failed expectation in the child would not reach the test's result, so the exit code carries
  // it: 0 as expected, 1 another outcome, 2 root could not be given up.
  zvtest::ChildProcess child([parent] {
    // The group goes first, because after setuid the process no longer has the right to change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    return ProcessImageOf(parent).outcome == ImageOutcome::NotPermitted ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ProcessImage, UnlinkedImageKeepsItsName) {
  zvtest::TempDir dir("image");
  // A name that carries the kernel's own mark, so that only the link count can tell.
  const std::string program = std::filesystem::canonical(dir.path()).string() + "/tool (deleted)";
  // A copy, so that the unlink below does not touch the system's own program.
  std::filesystem::copy_file("/bin/sleep", program);
  zvtest::ChildProcess child(program, {"30"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(RunsWithin(child.pid(), program));
  // The file still has its link, so the ending of its name must not be taken for the kernel's
  // mark.
  EXPECT_FALSE(ProcessImageOf(child.pid()).deleted);

  ASSERT_EQ(unlink(program.c_str()), 0);
  // The kernel now adds its mark to a name that already ends in the same words. Just the added one
  // may come off, so the path equals program.
  const zv::ProcessImage image = ProcessImageOf(child.pid());
  EXPECT_EQ(image.outcome, ImageOutcome::Found);
  EXPECT_EQ(image.path, program);
  EXPECT_TRUE(image.deleted);
}

TEST(ProcessImage, NativeNameOnTheVolumeThatHoldsIt) {
  // The second volume lies inside the first, and the third, at the root, takes what the others do
  // not hold.
  auto map = zv::VolumeMap::Parse(
      "[volume]\ndevice = \\Device\\HarddiskVolume1\ndirectory = /srv/data\nview = /mnt/zv/c/\n"
      "[volume]\ndevice = \\Device\\HarddiskVolume2\ndirectory = /srv/data/games\n"
      "[volume]\ndevice = \\Device\\HarddiskVolume3\ndirectory = /\n");
  ASSERT_TRUE(map);
  // A null native name means that no name may come back. /srv/database begins with the letters of
  // /srv/data but is another folder, so it falls to volume 3. The byte 0xFF is not valid UTF-8,
  // and a backslash inside a file name would read as a separator in a native one.
  const struct { const char* path; const char16_t* native; } cases[] = {
      {"/srv/data/bin/app", u"\\Device\\HarddiskVolume1\\bin\\app"},
      {"/mnt/zv/c/bin/app", u"\\Device\\HarddiskVolume1\\bin\\app"},   // through the view
      {"/srv/data/games/x.exe", u"\\Device\\HarddiskVolume2\\x.exe"},  // the deeper volume
      {"/srv/database/tool", u"\\Device\\HarddiskVolume3\\srv\\database\\tool"},
      {"/usr/bin/\xc3\xa9t\xc3\xa9", u"\\Device\\HarddiskVolume3\\usr\\bin\\\u00e9t\u00e9"},
      {"/srv/data", u"\\Device\\HarddiskVolume1\\"},
      {"/usr/bin/bad\xff", nullptr},
      {"/usr/bin/back\\slash", nullptr},
  };
  for (const auto& c : cases) {
    const auto native = zv::NativeImageName(*map, c.path);
    if (c.native == nullptr) {
      EXPECT_FALSE(native) << c.path;
    } else {
      ASSERT_TRUE(native) << c.path;
      EXPECT_EQ(*native, c.native) << c.path;
    }
  }
  // Without a volume at the root, a path outside /srv/data has no native name.
  auto noRoot = zv::VolumeMap::Parse("[volume]\ndevice = \\Device\\HarddiskVolume1\ndirectory = /srv/data\n");
  ASSERT_TRUE(noRoot);
  EXPECT_FALSE(zv::NativeImageName(*noRoot, "/usr/bin/app"));
}

TEST(ProcessImage, DrivePathByTheLetterOfTheVolumeThatHoldsIt) {
  auto map = zv::VolumeMap::Parse(
      "[volume]\ndevice = \\Device\\HarddiskVolume1\nletter = C\ndirectory = /srv/root\nview = /mnt/zv/c\n"
      "[volume]\ndevice = \\Device\\HarddiskVolume2\ndirectory = /srv/root/nodrive\n");
  ASSERT_TRUE(map);
  // The deepest volume decides even when it has no letter: /srv/root/nodrive/file gets no drive
  // path, and not C:\nodrive\file from the volume around it.
  const struct { const char* path; const char16_t* drive; } cases[] = {
      {"/srv/root/var/lib/zenvaro/registry/hklm.db", u"C:\\var\\lib\\zenvaro\\registry\\hklm.db"},
      {"/mnt/zv/c/a/b", u"C:\\a\\b"},
      {"/srv/root/nodrive/file", nullptr},  // held by a volume without a letter
      {"/elsewhere/file", nullptr},
  };
  for (const auto& c : cases) {
    const auto drive = zv::DrivePathName(*map, c.path);
    if (c.drive == nullptr) {
      EXPECT_FALSE(drive) << c.path;
    } else {
      ASSERT_TRUE(drive) << c.path;
      EXPECT_EQ(*drive, c.drive) << c.path;
    }
  }
}
