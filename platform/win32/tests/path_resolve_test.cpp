/*
 * Checks how Windows-style paths turn into host paths, and how host folders get a drive path back.
 * The ResolvePath tests set up a private root, add volumes to it and build the expected paths from
 * the folder that AddVolume returns. Refused paths are checked by their error code as well as by
 * the missing result. The DrivePathOf test needs no root: it fills a volume map by hand and passes
 * it in.
 */
#include "platform/win32/path_resolve.h"

#include "platform/win32/error_codes.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using zv::win32::ResolvePath;

TEST(ResolvePath, DriveAndDevicePathsGoThroughTheVolumeMap) {
  zvtest::PrivateRoot root;
  const std::string c = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  // Letter 0 leaves this volume without a drive, so the rows below reach it by its device name
  // under GLOBALROOT.
  const std::string stick = root.AddVolume(u"\\Device\\HarddiskVolume9", 0, zv::VolumeKind::Removable);

  // A path that starts with "/" is already a host path: it skips the volume map and just has its
  // backslashes turned. "C:\" gives the bare volume folder, with no trailing slash.
  const struct { std::u16string in; std::string out; } ok[] = {
      {u"C:\\ZENVARO\\00000001.001", c + "/ZENVARO/00000001.001"},
      {u"c:/dir\\file", c + "/dir/file"},
      {u"C:\\", c},
      {u"C:\\a\\..\\..\\..\\etc\\passwd", c + "/etc/passwd"},  // ".." stops at the volume root
      {u"C:\\.\\a\\.\\b", c + "/a/b"},
      {u"\\\\?\\C:\\long\\path", c + "/long/path"},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\ZENVARO\\x", stick + "/ZENVARO/x"},
      {u"\\\\?\\globalroot\\device\\harddiskvolume9\\", stick},
      {u"/var/tmp/posix", "/var/tmp/posix"},
      {u"/opt/zenvaro\\lang\\German\\info.ini", "/opt/zenvaro/lang/German/info.ini"},
      {u"rel\\file", "rel/file"},
  };
  // The loop variable hides the folder string c; the expected paths were built from it before this
  // point.
  for (const auto& c : ok) {
    DWORD error = 0;
    const auto path = ResolvePath(c.in, &error);
    ASSERT_TRUE(path) << std::string(c.in.begin(), c.in.end()) << " error " << error;
    EXPECT_EQ(*path, c.out);
  }

  // The explicit length 6 in the last row keeps the NUL inside the string (C, :, \, a, NUL, b).
  // Without it the literal would end at the NUL and read as the valid path C:\a.
  const struct { std::u16string in; DWORD error; } bad[] = {
      {u"D:\\nothing", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\?\\GLOBALROOT\\Elsewhere\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
      {u"\\rooted\\without\\drive", ERROR_PATH_NOT_FOUND},
      {u"C:relative", ERROR_INVALID_NAME},
      {u"", ERROR_PATH_NOT_FOUND},
      {std::u16string(u"C:\\a\0b", 6), ERROR_INVALID_NAME},
  };
  for (const auto& c : bad) {
    DWORD error = 0;
    EXPECT_FALSE(ResolvePath(c.in, &error)) << std::string(c.in.begin(), c.in.end());
    EXPECT_EQ(error, c.error) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(ResolvePath, NamesOnAVolumeMatchWithoutRegardToCase) {
  zvtest::PrivateRoot root;
  const std::string c = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  std::filesystem::create_directories(c + "/Apps/Zenvaro");
  // The two names differ only in case, so this test needs a case-sensitive file system; elsewhere
  // the second write would land in the first file.
  std::ofstream(c + "/Apps/Zenvaro/Tool.bin") << "x";
  std::ofstream(c + "/Apps/Zenvaro/TOOL.bin") << "x";  // exact case wins over a folded match

  // "tool.bin" equals neither file exactly, so its row also pins which of two folded matches is
  // taken. In "APPS\NEW\File.txt" the existing part still becomes "Apps", and the rest stays as
  // given from the first missing name on.
  const struct { std::u16string in; std::string out; } cases[] = {
      {u"C:\\APPS\\ZENVARO\\TOOL.BIN", c + "/Apps/Zenvaro/TOOL.bin"},
      {u"C:\\apps\\zenvaro\\tool.bin", c + "/Apps/Zenvaro/TOOL.bin"},
      {u"C:\\Apps\\Zenvaro\\Tool.bin", c + "/Apps/Zenvaro/Tool.bin"},
      {u"C:\\APPS\\NEW\\File.txt", c + "/Apps/NEW/File.txt"},  // what does not exist keeps the caller's case
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\apps", c + "/Apps"},
  };
  for (const auto& t : cases) {
    DWORD error = 0;
    const auto path = ResolvePath(t.in, &error);
    ASSERT_TRUE(path) << std::string(t.in.begin(), t.in.end()) << " error " << error;
    EXPECT_EQ(*path, t.out);
  }
}

TEST(ResolvePath, WithoutAVolumeMapNoDriveResolves) {
  // The root gets no volumes, so even C: fails like an unknown letter.
  zvtest::PrivateRoot root;
  DWORD error = 0;
  EXPECT_FALSE(ResolvePath(u"C:\\x", &error));
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

// A folder a Linux dialog returns, named as the volume's programs and the service name it: through the view or
// the source directory, the deepest volume first; a folder on no lettered volume has no drive path.
TEST(DrivePathOf, NamesAFolderByTheDriveOfTheVolumeHoldingIt) {
  zv::VolumeMap map;
  // The second source lies inside the first, so a path below it matches both volumes. An empty
  // view must not match anything by itself.
  const zv::VolumeMapEntry volumes[] = {
      {u"\\Device\\HarddiskVolume1", u'S', zv::VolumeKind::Fixed, "/srv/data", "/mnt/zenvaro/s"},
      {u"\\Device\\HarddiskVolume2", u'T', zv::VolumeKind::Fixed, "/srv/data/inner", ""},
      {u"\\Device\\HarddiskVolume3", u'U', zv::VolumeKind::Fixed, "/home/u/covered", "/home/u/covered"},
      {u"\\Device\\HarddiskVolume4", 0, zv::VolumeKind::Removable, "/media/stick", ""},
  };
  for (const zv::VolumeMapEntry& volume : volumes) ASSERT_TRUE(map.Add(volume));

  // "/srv/data/inner/deep" goes to T: because that source is the longer match. "/srv/data/innerx"
  // shares its letters but not the whole folder name, so it stays on S:, and "/srv/data2/apps" is
  // on no volume for the same reason.
  const struct { const char* in; std::optional<std::u16string> out; } cases[] = {
      {"/srv/data/apps/tool", u"S:\\apps\\tool"},
      {"/mnt/zenvaro/s/apps/tool", u"S:\\apps\\tool"},
      {"/srv/data", u"S:\\"},
      {"/mnt/zenvaro/s/", u"S:\\"},
      {"/srv/data/Жук//./x/", u"S:\\Жук\\x"},
      {"/srv/data/inner/deep", u"T:\\deep"},
      {"/srv/data/innerx", u"S:\\innerx"},
      {"/home/u/covered/Music", u"U:\\Music"},
      {"/srv/data2/apps", std::nullopt},
      {"/srv/dat", std::nullopt},
      {"/mnt/zenvaro", std::nullopt},
      {"/media/stick/films", std::nullopt},
      {"/usr/share/doc", std::nullopt},
      {"srv/data/apps", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::win32::DrivePathOf(c.in, map), c.out) << c.in;
}
