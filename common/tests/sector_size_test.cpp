/*
 * Checks the two steps of finding a sector size: SectorQueryRoot cuts a path down to the root of
 * its volume, and GetSectorSize asks that volume or falls back to 4096.
 */
#include "common/sector_size.h"

#include "platform/base/block_device.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

TEST(SectorSize, RootsAsked) {
  // A root needs its closing backslash, so "C:" has none; a path without a drive or a device
  // prefix has none either.
  const struct { std::u16string path; std::optional<std::u16string> root; } cases[] = {
      {u"C:\\ZENVARO\\00000001.001", u"C:\\"},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\ZENVARO\\00000001.001",
       u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\"},
      {u"plainname", std::nullopt},
      {u"\\name", std::nullopt},
      {u"C:", std::nullopt},
      {u"C:\\" + std::u16string(300, u'a'), u"C:\\"},  // long paths are cut, not overrun
  };
  for (const auto& c : cases) EXPECT_EQ(zv::SectorQueryRoot(c.path), c.root);
}

TEST(SectorSize, AskTheVolumeOrFallBackTo4096) {
  zvtest::PrivateRoot root;
  const std::string dir = root.AddVolume(u"\\Device\\HarddiskVolume3", u'E');
  // The expected size is taken from the directory that backs the volume, since it depends on the
  // machine running the test.
  const std::uint32_t real = zv::SectorSizeOfPath(dir);
  EXPECT_EQ(zv::GetSectorSize(u"E:\\ZENVARO\\00000001.001"), real);
  EXPECT_EQ(zv::GetSectorSize(u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\ZENVARO\\00000001.001"), real);
  EXPECT_EQ(zv::GetSectorSize(u"F:\\ZENVARO\\00000001.001"), 4096u);  // no such drive
  EXPECT_EQ(zv::GetSectorSize(u"00000001.001"), 4096u);
  EXPECT_EQ(zv::GetSectorSize(nullptr), 4096u);
}
