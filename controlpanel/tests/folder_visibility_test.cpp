#include "controlpanel/folder_visibility.h"

#include "testsupport/device_tree_fixture.h"

#include <gtest/gtest.h>

namespace {

// Optical discs and floppies are hidden with every folder on them; fixed disks and USB sticks are offered.
TEST(FolderVisibility, HidesOpticalAndFloppyMountsByFileSystemAndDrive) {
  zvtest::DeviceTree tree;
  const zvtest::DiskFacts sda{"sda", "pci0000:00/ata1/host0", 8, 0, false, true};
  const zvtest::DiskFacts stick{"sdb", "pci0000:00/usb1/1-1/host6", 8, 16, true, false};
  const zvtest::DiskFacts cdrom{"sr0", "pci0000:00/ata2/host1", 11, 0, true, true};
  const zvtest::DiskFacts floppy{"fd0", "platform/floppy.0", 2, 0, true, true};
  for (const auto& disk : {sda, stick, cdrom, floppy}) tree.AddDisk(disk);
  tree.AddPartition(sda, 1);
  tree.AddPartition(stick, 1);
  tree.Mount("/", 8, 1, "sda1");
  tree.Mount("/media/stick", 8, 17, "sdb1", "vfat");
  tree.Mount("/media/cdrom", 11, 0, "sr0", "iso9660");
  tree.Mount("/media/audio", 11, 0, "sr0", "ext2");  // a disc of another file system, still in the CD drive
  tree.Mount("/media/floppy", 2, 0, "fd0", "vfat");
  tree.Mount("/mnt/image", 7, 0, "loop0", "udf");     // a DVD image: optical by its file system
  tree.MountWithoutDisk("/run", "tmpfs", "tmpfs");

  const zv::FolderVisibility visibility(tree.root());
  struct Case {
    const char* path;
    bool shown;
  } cases[] = {
      {"/", true},
      {"/home/user", true},
      {"/media", true},
      {"/media/stick/photos", true},
      {"/run/user", true},
      {"/media/cdrom", false},
      {"/media/cdrom/sub/dir", false},
      {"/media/cdromextra", true},
      {"/media/audio", false},
      {"/media/floppy", false},
      {"/mnt/image/VIDEO_TS", false},
  };
  for (const Case& c : cases) EXPECT_EQ(visibility.ShouldShow(c.path), c.shown) << c.path;
}

TEST(FolderVisibility, WithoutAMountTableEveryFolderIsShown) {
  zvtest::TempDir empty("nomounts");
  const zv::FolderVisibility visibility(empty.path());
  EXPECT_TRUE(visibility.ShouldShow("/media/cdrom"));
}

}  // namespace
