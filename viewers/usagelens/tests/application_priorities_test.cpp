/*
 * Checks reading and writing of application.ini on real files in a temporary folder. One test
 * feeds lines that are each odd in their own way and compares the whole map. The other replaces an
 * existing file and looks at the new text and at what an already open reader still sees.
 */
#include "viewers/usagelens/application_priorities.h"

#include "testsupport/file_text.h"
#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace zv::usagelens {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ApplicationPriorities, LinesAreReadAsTheServiceReadsThem) {
  zvtest::TempDir dir;
  const std::string path = dir / "application.ini";
  EXPECT_TRUE(ReadApplicationPriorities(path).empty()) << "a missing file";
  Write(path,
        "1000 C:\\B\\TWO.EXE\r\n"
        "x5 C:\\NOT\\A.NUMBER\n"
        "77\n"                       // no blank: no program
        "  -3 C:\\SIGNED.EXE\n"      // "%d" skips blanks and takes a sign
        "10 C:\\A\\ONE.EXE\n"
        "99999999999 C:\\BIG.EXE\n"  // clamped
        "1 C:\\B\\TWO.EXE\n"         // a later line wins
        "5 c:\\a\\one.exe\n");       // case counts
  // The program is what follows the first blank. The signed line starts with two blanks, so its
  // key is the rest after one of them, number included.
  const ApplicationPriorities expected = {{u"C:\\A\\ONE.EXE", 10},    {u"C:\\B\\TWO.EXE", 1},
                                          {u"C:\\BIG.EXE", 2147483647}, {u" -3 C:\\SIGNED.EXE", -3},
                                          {u"c:\\a\\one.exe", 5}};
  EXPECT_EQ(ReadApplicationPriorities(path), expected);
}

TEST(ApplicationPriorities, WrittenInPathOrderAndReplacedWhole) {
  zvtest::TempDir dir;
  const std::string path = dir / "application.ini";
  Write(path, "1 C:\\OLD.EXE\n");
  // A reader that has the old file open keeps reading the old file whole.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(WriteApplicationPriorities(path, {{u"C:\\Z.EXE", 10}, {u"C:\\B.EXE", 1000}, {u"C:\\a.exe", 1}}));
  // Capital Z sorts before small a by code unit.
  EXPECT_EQ(zvtest::FileText(path), "1000 C:\\B.EXE\n10 C:\\Z.EXE\n1 C:\\a.exe\n");
  char old[64] = {};
  // The old line is 12 characters and a line feed. Truncating and rewriting the file in place
  // would change what this descriptor reads.
  EXPECT_EQ(::pread(reader, old, sizeof old, 0), 13);
  EXPECT_STREQ(old, "1 C:\\OLD.EXE\n");
  ::close(reader);
  EXPECT_FALSE(WriteApplicationPriorities(dir / "missing/application.ini", {{u"C:\\A.EXE", 1}}));
}

}  // namespace
}  // namespace zv::usagelens
