/*
 * Checks the parser for the kernel's mountinfo text and the lookup that picks the mount holding a
 * path. One table of eight mounts feeds both: the parse test reads its fields, and the lookup test
 * asks which entry holds a given path and device number. A further test feeds malformed lines, for
 * which the parser must return nothing and name the line in its error.
 */
#include "platform/host/mount_info.h"

#include <gtest/gtest.h>

using zv::MountHolding;
using zv::ParseMountInfo;

namespace {

// Each line holds the mount id, parent id, major:minor, root, mount point and options, then zero
// or more optional fields up to a lone dash, then type, source and super options. The doubled
// backslashes are C++ spelling; the parser sees \040. Mounts 51 and 52 share a mount point on
// purpose.
const char* const kMounts =
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "25 27 0:23 / /dev/shm rw,nosuid master:3 propagate_from:2 - tmpfs tmpfs rw\n"
    "40 27 8:17 /photos /media/my\\040stick rw - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 27 8:17 /photos /media/back\\134slash\\011tab rw - vfat /dev/sdb1 rw\n"
    "50 27 0:45 / /srv rw - btrfs /dev/nvme0n1p2 rw\n"
    "51 50 0:23 / /srv/cache rw - tmpfs tmp\\040fs rw\n"
    "52 50 0:46 / /srv/cache rw - tmpfs second rw\n"
    "60 27 0:50 / /mnt/sshfs rw - fuse.sshfs user@host:/ rw\n";

}  // namespace

TEST(MountInfo, ParsesFieldsOptionalFieldsAndEscapes) {
  std::string error;
  auto mounts = ParseMountInfo(kMounts, &error);
  ASSERT_TRUE(mounts) << error;
  ASSERT_EQ(mounts->size(), 8u);
  // This line has two optional fields before the dash and the third line has none, so type and
  // source can be found by the dash but not by a fixed position.
  const auto& shm = (*mounts)[1];
  EXPECT_EQ(shm.mountId, 25u);
  EXPECT_EQ(shm.parentId, 27u);
  EXPECT_EQ(shm.major, 0u);
  EXPECT_EQ(shm.minor, 23u);
  EXPECT_EQ(shm.mountPoint, "/dev/shm");
  EXPECT_EQ(shm.fsType, "tmpfs");
  EXPECT_EQ(shm.source, "tmpfs");
  const auto& stick = (*mounts)[2];
  EXPECT_EQ(stick.root, "/photos");
  EXPECT_EQ(stick.mountPoint, "/media/my stick");
  EXPECT_EQ(stick.source, "/dev/sdb1");
  // The escapes are octal: \134 is 92, a backslash, and \011 is 9, a tab.
  EXPECT_EQ((*mounts)[3].mountPoint, "/media/back\\slash\ttab");
  EXPECT_EQ((*mounts)[5].source, "tmp fs");
  EXPECT_EQ((*mounts)[7].fsType, "fuse.sshfs");
}

TEST(MountInfo, RefusesMalformedLines) {
  // Each text breaks one rule of a line that would otherwise parse. The escape \400, for example,
  // is octal for 256, one more than a byte holds.
  const struct { const char* text; const char* why; } cases[] = {
      {"27 1 254:0 / / rw - ext4 /dev/vda\n", "fields missing after the separator"},
      {"27 1 254:0 / / rw - ext4 /dev/vda rw extra\n", "a field too many after the separator"},
      {"27 1 254:0 / / rw ext4 /dev/vda rw\n", "no separator"},
      {"27 1 254 / / rw - ext4 /dev/vda rw\n", "device number without a colon"},
      {"x 1 254:0 / / rw - ext4 /dev/vda rw\n", "mount id not a number"},
      {"27 1 254:-1 / / rw - ext4 /dev/vda rw\n", "negative minor"},
      {"27 1 254:0 / /a\\04 rw - ext4 /dev/vda rw\n", "short escape"},
      {"27 1 254:0 / /a\\089 rw - ext4 /dev/vda rw\n", "escape with a non-octal digit"},
      {"27 1 254:0 / /a\\400 rw - ext4 /dev/vda rw\n", "escape above a byte"},
      {"27 1 254:0 / relative rw - ext4 /dev/vda rw\n", "relative mount point"},
      {"27 1 254:0 /  / rw - ext4 /dev/vda rw\n", "two spaces"},
      {"27 1 254:0 / / rw - ext4 /dev/vda rw\n\n25 27 0:23 / /dev/shm rw - tmpfs tmpfs rw\n", "empty line"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseMountInfo(c.text, &error)) << c.why;
    EXPECT_NE(error.find("line"), std::string::npos) << c.why;
  }
  // One bad line fails the whole table even after a good one, and the error counts lines from 1.
  std::string error;
  EXPECT_FALSE(ParseMountInfo("27 1 254:0 / / rw - ext4 /dev/vda rw\nbroken\n", &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // Empty text is a valid table without mounts, unlike an empty line between two entries.
  EXPECT_TRUE(ParseMountInfo(""));
}

TEST(MountInfo, FindsTheMountHoldingAPath) {
  auto mounts = ParseMountInfo(kMounts);
  ASSERT_TRUE(mounts);
  // The device number settles what the path leaves open. /srv/cache/f lies below both 51 and 52:
  // 0:46 gives 52 and 0:23 gives 51. No entry has 0:77, so there the deepest mount point above the
  // path, /srv, still gives 50.
  const struct { const char* path; unsigned major, minor; int expectedId; } cases[] = {
      {"/home/user", 254, 0, 27},
      {"/", 254, 0, 27},
      {"/dev/shm/x", 0, 23, 25},
      {"/dev/shmem", 254, 0, 27},           // not below /dev/shm by components
      {"/media/my stick/a", 8, 17, 40},
      {"/srv/cache/f", 0, 46, 52},          // the later of two stacked mounts
      {"/srv/cache/f", 0, 23, 51},          // the one whose device the file shows
      {"/srv/sub/volume", 0, 77, 50},       // a btrfs subvolume: its own device number
  };
  for (const auto& c : cases) {
    const zv::MountInfoEntry* m = MountHolding(*mounts, c.path, c.major, c.minor);
    ASSERT_TRUE(m) << c.path;
    EXPECT_EQ(static_cast<int>(m->mountId), c.expectedId) << c.path;
  }
  // With no mounts at all the answer is a null pointer.
  EXPECT_EQ(MountHolding({}, "/a", 8, 1), nullptr);
}
