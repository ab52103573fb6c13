/*
 * Feeds the shortcut parser byte strings assembled in memory and checks the fields it returns or
 * that it refuses them. Well-formed files come first, then files with one part altered, then files
 * cut at each possible length, and finally the entry point that reads from a path. The malformed
 * cases start from a LinkInfo that parses and patch it, so they depend on the offsets the byte
 * builders lay down.
 */
#include "controlpanel/shortcut_file.h"

#include "controlpanel/tests/shortcut_bytes.h"
#include "platform/base/utf.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using zv::ParseShortcutBytes;
using zv::ShortcutFileFields;
using namespace zvtest::shortcut;

// Builds a valid LinkInfo and overwrites one header field. The fields are four bytes each, so the
// enum value times 4 is the offset: Suffix is 6 and lands at byte 24. The other fields keep their
// consistent values.
std::string LinkInfoWith(LinkInfoField field, uint32_t value, const std::string& base = "C:\\a.exe") {
  std::string info = LinkInfo(base);
  Patch(info, 4 * size_t(field), value);
  return info;
}

// Parses an exactly sized heap copy, so the sanitizer sees any read past the end.
std::optional<ShortcutFileFields> Parse(const std::string& bytes) {
  // An empty input gives a zero-length array, which is still a valid pointer to pass with size 0.
  auto copy = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  ShortcutFileFields fields;
  if (!ParseShortcutBytes({copy.get(), bytes.size()}, &fields)) return std::nullopt;
  return fields;
}

struct GoodCase {
  const char* name;
  std::string bytes;
  std::u16string target;
  std::u16string iconLocation;
  // Separate from iconLocation because a file may carry an icon location that is empty: the flag
  // is then true and the text is u"".
  bool hasIconLocation;
  // Comes from the header, not from the string data, so it is expected even where there is no icon
  // location, as in the ID list case with 4.
  int iconIndex;
};

TEST(ShortcutFile, ReadsTargetAndIconLocation) {
  const std::string exe = "C:\\Program Files\\App\\app.exe";
  const std::u16string wexe = u"C:\\Program Files\\App\\app.exe";
  // In the ID list case a name count of 0xFFFF is followed by nothing, yet the file parses,
  // because the strings are walked only to reach an icon location. The byte E9 alone is not valid
  // UTF-8 and becomes the single character U+00E9, while D0 96 is valid and becomes one Cyrillic
  // letter. The two cases of 259 characters are the longest accepted; their counterparts of 260
  // are among the malformed files.
  const std::vector<GoodCase> cases = {
      {"local path, nothing else", Header(kLinkInfo) + LinkInfo(exe), wexe, u"", false, 0},
      {"base path and suffix joined", Header(kLinkInfo) + LinkInfo("C:\\Program Files\\", "App\\app.exe"), wexe,
       u"", false, 0},
      {"ID list skipped, string data ignored without icon location",
       Header(kIdList | kLinkInfo | kName, 4) + IdList() + LinkInfo(exe) + U16(0xFFFF), wexe, u"", false, 4},
      {"unicode fields before the icon location",
       Header(kLinkInfo | kName | kWorkDir | kArgs | kIcon | kUnicode, -3) + LinkInfo(exe) + Wide(u"App") +
           Wide(u"C:\\w") + Wide(u"-x") + Wide(u"C:\\icons.dll"),
       wexe, u"C:\\icons.dll", true, -3},
      {"unicode name starting outside one byte",
       Header(kLinkInfo | kName | kRelative | kIcon | kUnicode, 1) + LinkInfo(exe) + Wide(u"Жук") +
           Wide(u"..\\a.exe") + Wide(u"C:\\Жук\\жук.exe"),
       wexe, u"C:\\Жук\\жук.exe", true, 1},
      {"unicode name of wide characters only",
       Header(kLinkInfo | kName | kIcon | kUnicode) + LinkInfo(exe) + Wide(u"中文") + Wide(u"x.ico"), wexe,
       u"x.ico", true, 0},
      {"8-bit fields, a long one whose count has a zero high byte",
       Header(kLinkInfo | kName | kArgs | kIcon) + LinkInfo(exe) + Narrow("a") + Narrow(std::string(256, 'x')) +
           Narrow("shell.dll"),
       wexe, u"shell.dll", true, 0},
      {"8-bit text that is not UTF-8 keeps each byte",
       Header(kLinkInfo | kIcon) + LinkInfo("C:\\caf\xE9.exe") + Narrow("caf\xE9.ico"), u"C:\\café.exe",
       u"café.ico", true, 0},
      {"UTF-8 base path", Header(kLinkInfo) + LinkInfo("/opt/\xD0\x96\xD1\x83\xD0\xBA/run.exe"),
       u"/opt/Жук/run.exe", u"", false, 0},
      {"empty icon location", Header(kLinkInfo | kIcon | kUnicode) + LinkInfo(exe) + Wide(u""), wexe, u"", true,
       0},
      {"icon location of 259 characters",
       Header(kLinkInfo | kIcon | kUnicode) + LinkInfo(exe) + Wide(std::u16string(259, u'i')), wexe,
       std::u16string(259, u'i'), true, 0},
      {"target of 259 characters", Header(kLinkInfo) + LinkInfo(std::string(259, 'p')),
       std::u16string(259, u'p'), u"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fields = Parse(c.bytes);
    EXPECT_TRUE(fields);
    // Skips the field checks for this case only, so the remaining cases still run.
    if (!fields) continue;
    EXPECT_EQ(zv::Utf16ToUtf8(fields->rawTarget), zv::Utf16ToUtf8(c.target));
    EXPECT_EQ(zv::Utf16ToUtf8(fields->iconLocation), zv::Utf16ToUtf8(c.iconLocation));
    EXPECT_EQ(fields->hasIconLocation, c.hasIconLocation);
    EXPECT_EQ(fields->iconIndex, c.iconIndex);
  }
}

struct BadCase {
  const char* name;
  std::string bytes;
};

TEST(ShortcutFile, RejectsMalformedFiles) {
  const std::string good = Header(kLinkInfo) + LinkInfo("C:\\a.exe");
  std::string badSize = good, badClass = good;
  Patch(badSize, 0, 0x4D);
  // The class identifier fills bytes 4 to 19 after the four-byte header size, so this changes its
  // last byte from 0x46 to 0x47.
  badClass[19] = 0x47;
  // The base path's terminator lies only after the LinkInfo, in the bytes that follow it.
  std::string unterminated = LinkInfo("C:\\a.exe");
  // With an empty suffix the last two bytes are the terminators of the suffix and of the base
  // path. Dropping both takes the size from 54 to 52, and the size field is patched to agree with
  // it.
  unterminated.resize(unterminated.size() - 2);
  Patch(unterminated, 0, uint32_t(unterminated.size()));
  // 54 here: 28 for the header, 16 for the volume ID, 8 for the path and two terminators. An
  // offset equal to this is already outside, since the last byte is at 53.
  const uint32_t infoSize = uint32_t(LinkInfo("C:\\a.exe").size());
  // Limits are tried one step beyond: a LinkInfo size of 27 against a header of 28, or 55 against
  // 54 bytes present. The long target is 200 characters of base path and 60 of suffix, so it is
  // the joined length that counts. With Flags at 3 the network bit is set while the network offset
  // is still 0. In the last case a count of 4 means four UTF-16 units, eight bytes, which is more
  // than follow it.
  const std::vector<BadCase> cases = {
      {"empty", ""},
      {"shorter than the header", good.substr(0, 75)},
      {"wrong header size", badSize},
      {"wrong class identifier", badClass},
      {"installer shortcut: no ID list, no LinkInfo", Header(0) + LinkInfo("C:\\a.exe")},
      {"ID list alone", Header(kIdList) + IdList()},
      {"ID list past the end", Header(kIdList | kLinkInfo) + U16(200) + LinkInfo("C:\\a.exe")},
      {"LinkInfo size zero", Header(kLinkInfo) + LinkInfoWith(Size, 0)},
      {"LinkInfo size below its header", Header(kLinkInfo) + LinkInfoWith(Size, 27)},
      {"LinkInfo size past the end", Header(kLinkInfo) + LinkInfoWith(Size, infoSize + 1)},
      {"LinkInfo size huge", Header(kLinkInfo) + LinkInfoWith(Size, 0xFFFFFFFF)},
      {"network target", Header(kLinkInfo) + LinkInfoWith(Flags, 2)},
      {"LinkInfo header size below 28", Header(kLinkInfo) + LinkInfoWith(HeaderSize, 27)},
      {"LinkInfo header size past its size", Header(kLinkInfo) + LinkInfoWith(HeaderSize, infoSize + 1)},
      {"volume ID offset in the header", Header(kLinkInfo) + LinkInfoWith(VolumeId, 4)},
      {"volume ID offset at the size", Header(kLinkInfo) + LinkInfoWith(VolumeId, infoSize)},
      {"base path offset in the header", Header(kLinkInfo) + LinkInfoWith(LocalBase, 8)},
      {"base path offset at the size", Header(kLinkInfo) + LinkInfoWith(LocalBase, infoSize)},
      {"base path offset huge", Header(kLinkInfo) + LinkInfoWith(LocalBase, 0xFFFFFFF0)},
      {"suffix offset in the header", Header(kLinkInfo) + LinkInfoWith(Suffix, 0)},
      {"suffix offset past the size", Header(kLinkInfo) + LinkInfoWith(Suffix, infoSize + 8)},
      {"network offset out of range with its flag", Header(kLinkInfo) + LinkInfoWith(Flags, 3) },
      {"base path not terminated inside LinkInfo", Header(kLinkInfo) + unterminated + std::string(4, '\0')},
      {"target of 260 characters", Header(kLinkInfo) + LinkInfo(std::string(200, 'p'), std::string(60, 's'))},
      {"string field over 260 characters",
       Header(kLinkInfo | kName | kIcon) + LinkInfo("C:\\a.exe") + Narrow(std::string(261, 'n')) + Narrow("i")},
      {"icon location of 260 characters",
       Header(kLinkInfo | kIcon | kUnicode) + LinkInfo("C:\\a.exe") + Wide(std::u16string(260, u'i'))},
      {"unicode field counted in bytes", Header(kLinkInfo | kIcon | kUnicode) + LinkInfo("C:\\a.exe") + U16(4) +
                                             "a\0b\0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.bytes));
  }
  // Shows that the unaltered file is accepted, so the rejections above come from the changes made
  // to it.
  EXPECT_TRUE(Parse(good));
}

// A file cut anywhere, in every section, is rejected: the icon location is the last field, so every byte counts.
TEST(ShortcutFile, RejectsEveryTruncation) {
  // One file has an ID list and all five strings in UTF-16, the other has no ID list and 8-bit
  // strings, so both ways of reading text are cut.
  const std::vector<std::string> files = {
      Header(kIdList | kLinkInfo | kName | kRelative | kWorkDir | kArgs | kIcon | kUnicode) + IdList() +
          LinkInfo("C:\\x\\", "y.exe") + Wide(u"n") + Wide(u"r") + Wide(u"w") + Wide(u"a") + Wide(u"icon.dll"),
      Header(kLinkInfo | kName | kIcon) + LinkInfo("C:\\y.exe") + Narrow("name") + Narrow("icon.dll"),
  };
  for (const auto& file : files) {
    ASSERT_TRUE(Parse(file));
    // Stops one short of the full size: cut 0 is the empty file and the last cut lacks a single
    // byte.
    for (size_t cut = 0; cut < file.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_FALSE(Parse(file.substr(0, cut)));
    }
  }
}

TEST(ShortcutFile, ReadsTheFileAtAPath) {
  const zvtest::TempDir dir("shortcut");
  const std::string path = dir / "app.lnk";
  // The pluses bind tighter than the shift, so the bytes are joined before they are written, and
  // the temporary stream closes at the semicolon, before the parser opens the file.
  std::ofstream(path, std::ios::binary) << Header(kLinkInfo | kIcon | kUnicode, 2) + LinkInfo("C:\\app.exe") +
                                               Wide(u"C:\\app.exe");
  ShortcutFileFields fields;
  ASSERT_TRUE(zv::ParseShortcutFile(zv::Utf8ToUtf16(path), &fields));
  EXPECT_EQ(fields.rawTarget, u"C:\\app.exe");
  EXPECT_EQ(fields.iconLocation, u"C:\\app.exe");
  EXPECT_EQ(fields.iconIndex, 2);

  ASSERT_EQ(::mkdir((dir / "folder.lnk").c_str(), 0700), 0);
  // On POSIX a directory can be opened for reading although reading it fails, so it tests another
  // path than a name that does not exist.
  for (const char* name : {"missing.lnk", "folder.lnk"}) {
    SCOPED_TRACE(name);
    ShortcutFileFields untouched;
    // A marker value: a failed parse must leave the caller's fields as they were.
    untouched.rawTarget = u"kept";
    EXPECT_FALSE(zv::ParseShortcutFile(zv::Utf8ToUtf16(dir / name), &untouched));
    EXPECT_EQ(untouched.rawTarget, u"kept");
  }
}

}  // namespace
