/*
 * Checks the removable-media test and the volume facts from two sides. A made-up sysfs tree and a
 * made-up mount table give answers that don't depend on the machine, while other tests read real
 * directories and compare the facts with what stat reports. The overload of VolumeFactsOf with
 * five arguments takes the mount text and sysfs root from the test; the one with three arguments
 * is used on the running system. Tests that use the sysfs tree must check that it was built before
 * they rely on it.
 */
#include "platform/host/volume_facts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/block_device.h"
#include "platform/host/removable_media.h"
#include "testsupport/temp_dir.h"

using zv::BlockDeviceIsRemovable;
using zv::VolumeFactsOf;
using zv::VolumeKind;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read on the next line.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A sysfs tree with a USB stick (sdb, one partition), a fixed disk (sda, one partition) and an SD card.
struct SysfsFixture {
  zvtest::TempDir dir{"sysfs"};
  // The work sits in Build because a failing ASSERT_* returns from its function with a plain
  // return, which a constructor does not allow.
  SysfsFixture() { Build(); }
  void Build() {
    const std::string sys = dir.path();
    const std::string usb = sys + "/devices/pci0000:00/usb1/1-1/host6/block/sdb";
    const std::string sata = sys + "/devices/pci0000:00/ata1/host0/block/sda";
    const std::string mmc = sys + "/devices/platform/mmc_host/mmc0/mmc0:0001/block/mmcblk0";
    // Only the deepest folders are named; mkdir -p makes the disk folders above them, where the
    // removable files go.
    for (const std::string& d : {usb + "/sdb1", sata + "/sda1", mmc + "/mmcblk0p1", sys + "/dev/block"}) {
      ASSERT_EQ(system(("mkdir -p '" + d + "'").c_str()), 0);
    }
    // The flag belongs to the disk. The partition folder gets no such file, so an answer for sdb1
    // has to come from its parent.
    WriteText(usb + "/removable", "1\n");
    WriteText(usb + "/sdb1/partition", "1\n");
    WriteText(sata + "/removable", "0\n");
    WriteText(sata + "/sda1/partition", "1\n");
    // The card's own flag says 0, yet the test expects it to count as removable, so the flag alone
    // cannot decide.
    WriteText(mmc + "/removable", "0\n");
    WriteText(mmc + "/mmcblk0p1/partition", "1\n");
    // Links named major:minor lead from a device number to its folder. 8:99 gets none, which makes
    // it the unknown device.
    ASSERT_EQ(symlink((usb + "/sdb1").c_str(), (sys + "/dev/block/8:17").c_str()), 0);
    ASSERT_EQ(symlink(usb.c_str(), (sys + "/dev/block/8:16").c_str()), 0);
    ASSERT_EQ(symlink((sata + "/sda1").c_str(), (sys + "/dev/block/8:1").c_str()), 0);
    ASSERT_EQ(symlink((mmc + "/mmcblk0p1").c_str(), (sys + "/dev/block/179:1").c_str()), 0);
  }
};

// One mountinfo line for the root mount, carrying the directory's real device number. For a
// directory on 8:1 with ext4 and /dev/fixture it is "27 1 8:1 / / rw - ext4 /dev/fixture rw".
std::string RootMountLine(const std::string& directory, const char* type, const char* source) {
  struct stat st {};
  stat(directory.c_str(), &st);
  return "27 1 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + " / / rw - " + type +
         " " + source + " rw\n";
}

}  // namespace

TEST(RemovableMedia, FollowsPartitionsToTheirDisk) {
  SysfsFixture sys;
  // A failed ASSERT in Build ends Build alone, so the test has to stop itself.
  if (::testing::Test::HasFatalFailure()) return;
  const struct { unsigned major, minor; bool removable; const char* what; } cases[] = {
      {8, 17, true, "partition of a USB stick"},
      {8, 16, true, "the USB stick itself"},
      {8, 1, false, "partition of a fixed disk"},
      {179, 1, true, "partition of an SD card"},
      {8, 99, false, "a device sysfs does not know"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockDeviceIsRemovable(c.major, c.minor, sys.dir.path()), c.removable) << c.what;
  }
}

TEST(VolumeFacts, ReadsTheRealDirectory) {
  zvtest::TempDir dir("facts");
  std::string error;
  auto facts = VolumeFactsOf(dir.path(), VolumeKind::Fixed, &error);
  ASSERT_TRUE(facts) << error;
  struct stat st {};
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(facts->major, major(st.st_dev));
  EXPECT_EQ(facts->minor, minor(st.st_dev));
  EXPECT_FALSE(facts->fsType.empty());
  EXPECT_FALSE(facts->mountPoint.empty());
  EXPECT_EQ(facts->mountPoint.front(), '/');
  // Major 0 marks file systems without a block device of their own, such as tmpfs or overlay, so
  // the disk checks don't apply there.
  if (major(st.st_dev) != 0) {
    EXPECT_TRUE(facts->hasBlockDevice);
    EXPECT_EQ(facts->sectorSize, zv::SectorSizeOfPath(dir.path()));
  }

  EXPECT_FALSE(VolumeFactsOf(dir / "absent", VolumeKind::Fixed, &error));
  EXPECT_NE(error.find("absent"), std::string::npos);
}

TEST(VolumeFacts, TmpfsHasNoDiskAndSmallSectors) {
  char shm[] = "/dev/shm/zv-facts-XXXXXX";
  // mkdtemp writes the final name over the X's, hence the writable array.
  if (mkdtemp(shm) == nullptr) GTEST_SKIP() << "no /dev/shm";
  std::string error;
  auto facts = VolumeFactsOf(shm, VolumeKind::Fixed, &error);
  // Removed before the checks, because a failed ASSERT or a skip leaves the test early.
  rmdir(shm);
  ASSERT_TRUE(facts) << error;
  if (facts->fsType != "tmpfs") GTEST_SKIP() << "/dev/shm is " << facts->fsType;
  EXPECT_FALSE(facts->hasBlockDevice);
  EXPECT_EQ(facts->sectorSize, 512u);
  EXPECT_FALSE(facts->removable);
  EXPECT_EQ(facts->major, 0u);
}

TEST(VolumeFacts, KindOfTheVolumeMapWins) {
  zvtest::TempDir dir("facts");
  SysfsFixture sys;
  if (::testing::Test::HasFatalFailure()) return;
  const std::string mounts = RootMountLine(dir.path(), "ext4", "/dev/fixture");
  const struct { VolumeKind kind; bool removable; } cases[] = {
      {VolumeKind::Fixed, false},  // the fixture's sysfs does not know the device
      {VolumeKind::Removable, true},
      {VolumeKind::Ram, false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto facts = VolumeFactsOf(dir.path(), c.kind, mounts, sys.dir.path(), &error);
    ASSERT_TRUE(facts) << error;
    EXPECT_EQ(facts->removable, c.removable) << static_cast<int>(c.kind);
    EXPECT_EQ(facts->fsType, "ext4");
    EXPECT_EQ(facts->source, "/dev/fixture");
    EXPECT_EQ(facts->mountPoint, "/");
    const auto options = zv::HostfsVolumeOptions(*facts);
    EXPECT_EQ(options.characteristics, c.removable ? FILE_REMOVABLE_MEDIA : 0u);
    EXPECT_EQ(options.deviceType, FILE_DEVICE_DISK);
    EXPECT_EQ(options.sectorSize, facts->sectorSize);
  }
  std::string error;
  // A mount table that can't be parsed gives no facts, and the message has to name the bad line.
  EXPECT_FALSE(VolumeFactsOf(dir.path(), VolumeKind::Fixed, "garbage\n", sys.dir.path(), &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}
