/*
 * Checks how a keyword's value is taken from the program's arguments. The keyword has to begin an
 * argument, and its value is the rest of that argument with the later ones joined on by blanks.
 * Quotes stay as they were given.
 */
#include "viewers/frame/command_line.h"

#include <gtest/gtest.h>

namespace zv::viewers {
namespace {

// A missing keyword is expected as nullopt, a keyword with nothing behind it as an empty string.
struct KeywordCase {
  const char* name;
  std::vector<std::u16string> arguments;
  std::u16string keyword;
  std::optional<std::u16string> expected;
};

TEST(ViewerCommandLine, KeywordCountsOnlyAtTheStartOfAnArgument) {
  const KeywordCase cases[] = {
      {"none", {}, u"/file", std::nullopt},
      {"directly followed", {u"/fileC:\\DATA\\A.TXT"}, u"/file", u"C:\\DATA\\A.TXT"},
      {"keyword alone", {u"/file"}, u"/file", u""},
      {"inside a path", {u"/applicationC:\\X/fileY\\APP.EXE"}, u"/file", std::nullopt},
      {"inside a posix path", {u"/stat/srv/file/list.txt"}, u"/file", std::nullopt},
      {"after a blank keeps it", {u"/file", u"C:\\A.TXT"}, u"/file", u" C:\\A.TXT"},
      {"rest joined", {u"/statC:\\a", u"b", u"c"}, u"/stat", u"C:\\a b c"},
      {"second argument", {u"x", u"/applicationC:\\APP.EXE"}, u"/application", u"C:\\APP.EXE"},
      {"case counts", {u"/FILEC:\\A.TXT"}, u"/file", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KeywordArgument(c.arguments, c.keyword), c.expected) << c.name;
}

TEST(ViewerCommandLine, TailIsTheArgumentsJoinedByBlanksUnchanged) {
  // The first entry is the program's name and is dropped, so three entries leave two arguments.
  const char* argv[] = {"Stashlens", "\"C:\\ZENVARO\\00000001.001\"", "x"};
  const auto arguments = ProgramArguments(3, argv);
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(CommandLineTail(arguments), u"\"C:\\ZENVARO\\00000001.001\" x");
  EXPECT_EQ(CommandLineTail({}), u"");
}

}  // namespace
}  // namespace zv::viewers
