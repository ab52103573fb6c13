/*
 * Checks how ShellExecuteW and HtmlHelpW turn what they are given into one target for an opener
 * program. One test starts a real script named by ZV_OPEN_COMMAND; the others put a recording
 * opener in its place and compare the argument lists it noted. ShellExecuteW answers with a number
 * above 32 on success and an error code otherwise, while HtmlHelpW is judged by the recorded calls
 * and the last error.
 */
#include "platform/win32/shell_api.h"

#include "platform/base/utf.h"
#include "platform/win32/html_help.h"
#include "testsupport/recording_opener.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The result is a number dressed as a handle; going through intptr_t keeps the narrowing explicit
// on 64-bit builds.
INT Code(HINSTANCE result) { return static_cast<INT>(reinterpret_cast<std::intptr_t>(result)); }

INT Open(const std::u16string& target, const char16_t* operation = u"open", const char16_t* parameters = nullptr) {
  return Code(ShellExecuteW(nullptr, operation, target.c_str(), parameters, u"", SW_SHOWNORMAL));
}

TEST(ShellExecute, HandsOneArgumentToTheOpener) {
  zvtest::RecordingOpener opener;
  zvtest::TempDir dir("shell");
  std::ofstream(dir / "a b.html") << "x";
  // canonical needs an existing file, so the page is written first. It also resolves links in the
  // temporary path, as the recorded path is expected to be.
  const std::string absolute = std::filesystem::canonical(dir / "a b.html").string();

  EXPECT_GT(Open(u"https://example.org/x?a=1&b=$(id);x"), 32);
  // A null operation means open.
  EXPECT_GT(Open(zv::Utf8ToUtf16(dir / "a b.html"), nullptr), 32);
  // Backslashes and the "." step are resolved, so the opener gets the same path as before.
  EXPECT_GT(Open(zv::Utf8ToUtf16(dir.path() + "\\.\\a b.html")), 32);
  EXPECT_EQ(opener.calls(), (Calls{{"xdg-open", "https://example.org/x?a=1&b=$(id);x"},
                                   {"xdg-open", absolute},
                                   {"xdg-open", absolute}}));
}

TEST(ShellExecute, RefusesWhatItDoesNotOpen) {
  zvtest::RecordingOpener opener;
  zvtest::TempDir dir("shell");
  const struct { std::u16string target; const char16_t* operation; const char16_t* parameters; INT code; } cases[] = {
      {zv::Utf8ToUtf16(dir / "missing.html"), u"open", nullptr, SE_ERR_FNF},
      {u"C:\\nothing\\here.html", u"open", nullptr, SE_ERR_FNF},  // a drive letter is no scheme
      {u"https://example.org", u"print", nullptr, SE_ERR_NOASSOC},
      {u"https://example.org", u"runas", nullptr, SE_ERR_NOASSOC},
      {u"https://example.org", u"open", u"--flag", SE_ERR_NOASSOC},
      {u"", u"open", nullptr, SE_ERR_FNF},
  };
  for (const auto& c : cases) EXPECT_EQ(Open(c.target, c.operation, c.parameters), c.code) << zv::Utf16ToUtf8(c.target);
  // The refusals come before the opener is asked at all.
  EXPECT_TRUE(opener.calls().empty());

  opener.SetStarts(false);
  EXPECT_EQ(Open(u"https://example.org"), SE_ERR_NOASSOC);
}

TEST(ShellExecute, StartsTheOpenerProgramWithoutAShell) {
  zvtest::TempDir dir("opener");
  const std::string script = dir / "recorder";
  // Records the argument count and then each argument on its own line. The record is renamed into
  // place once complete, so the wait below cannot pick up a half-written one.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  zvtest::ScopedEnv command("ZV_OPEN_COMMAND", script);

  // A shell would split this at the blank and run both touch commands; the count of 1 and the
  // absent file show that none was involved.
  const std::string url = "https://example.org/?q=a b;touch " + (dir / "pwned") + "&r=$(touch x)";
  ASSERT_GT(Open(zv::Utf8ToUtf16(url)), 32);
  // The opener runs detached; wait for its record, at most ten seconds.
  for (int i = 0; i < 1000 && !std::filesystem::exists(script + ".out"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::stringstream recorded;
  recorded << std::ifstream(script + ".out").rdbuf();
  EXPECT_EQ(recorded.str(), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

  zvtest::ScopedEnv missing("ZV_OPEN_COMMAND", dir / "no-such-opener");
  EXPECT_EQ(Open(u"https://example.org"), SE_ERR_NOASSOC);
}

TEST(HtmlHelp, OpensAPageOfTheHelpFolder) {
  zvtest::RecordingOpener opener;
  zvtest::TempDir dir("help");
  std::filesystem::create_directories(dir / "my lang/Zenvaro.chm/steps");
  const std::string folder = std::filesystem::canonical(dir / "my lang/Zenvaro.chm").string();
  std::string encoded;
  // Only blanks are encoded, so "my lang" becomes "my%20lang"; the rest of the folder's path is
  // expected unchanged.
  for (const char c : folder) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
  const std::u16string help = zv::Utf8ToUtf16(dir.path() + "\\my lang\\Zenvaro.chm");

  EXPECT_EQ(HtmlHelpW(nullptr, (help + u"::/steps/add_device.html").c_str(), HH_DISPLAY_TOC, 0), nullptr);
  // Without a page after "::" the folder's index.html is opened.
  EXPECT_EQ(HtmlHelpW(nullptr, help.c_str(), HH_DISPLAY_TOC, 0), nullptr);
  // The # stays as the separator of the fragment, and blanks are encoded on both sides of it. The
  // page was never created, so only the folder has to exist.
  EXPECT_EQ(HtmlHelpW(nullptr, (help + u"::/faq/a b.html#x y").c_str(), HH_DISPLAY_TOPIC, 0), nullptr);
  EXPECT_EQ(opener.calls(), (Calls{{"xdg-open", "file://" + encoded + "/steps/add_device.html"},
                                   {"xdg-open", "file://" + encoded + "/index.html"},
                                   {"xdg-open", "file://" + encoded + "/faq/a%20b.html#x%20y"}}));

  // Cleared so that the code checked next comes from the following call.
  SetLastError(0);
  HtmlHelpW(nullptr, zv::Utf8ToUtf16(dir / "missing.chm::/x.html").c_str(), HH_DISPLAY_TOC, 0);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HtmlHelpW(nullptr, help.c_str(), 0x000F, 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(opener.calls().size(), 3u);
}

}  // namespace
