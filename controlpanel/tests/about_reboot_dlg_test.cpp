/*
 * Checks the About and reboot dialogs by giving them views that write each call into a log as text
 * and then comparing the whole log, so a missing, extra or reordered call fails. The file version,
 * the detailed trace and the restart come in as lambdas, so each test picks the answers without a
 * window. The last two tests leave the dialogs: one only reads the restart command, the other
 * really starts small programs.
 */
#include "controlpanel/about_dlg.h"
#include "controlpanel/reboot_dlg.h"
#include "platform/base/utf.h"
#include "platform/win32/system_restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

class RecordingAboutView : public zv::AboutDlgView {
 public:
  explicit RecordingAboutView(Log& log) : m_log(log) {}
  void CentreOnParent() override { m_log.push_back("centre"); }
  void SetVersionText(const std::u16string& text) override { m_log.push_back("version " + zv::Utf16ToUtf8(text)); }
  void EnlargeTitleFont(int weight, int height) override {
    m_log.push_back("title +" + std::to_string(weight) + " +" + std::to_string(height));
  }
  void End(int result) override { m_log.push_back("end " + std::to_string(result)); }

 private:
  Log& m_log;
};

class RecordingRebootView : public zv::RebootDlgView {
 public:
  explicit RecordingRebootView(Log& log) : m_log(log) {}
  void CentreOnScreen() override { m_log.push_back("centre on screen"); }
  void End(int result) override { m_log.push_back("end " + std::to_string(result)); }

 private:
  Log& m_log;
};

TEST(AboutDlg, ShowsTheVersionWithTheBuildPartOnlyWhenItIsNotZero) {
  // Each DWORD packs two 16-bit numbers, high word first: ms 0x00020003 gives 2.3 and ls
  // 0x0002007B gives 2 and 123, hence "2.3.2 (build 123)". The high word of ls is left out when it
  // is zero, while the number in brackets is shown even as 0.
  const struct {
    DWORD ms, ls;
    const char* text;
  } cases[] = {
      {0x00020003, 0x0000007B, "2.3 (build 123)"},
      {0x00020003, 0x0002007B, "2.3.2 (build 123)"},
      {0x00010000, 0x00000000, "1.0 (build 0)"},
      {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535 (build 65535)"},
  };
  for (const auto& c : cases) {
    Log log;
    RecordingAboutView view(log);
    zv::CAboutDlg dialog({view, [&](DWORD& ms, DWORD& ls) { ms = c.ms, ls = c.ls; return true; }, [] {}});
    EXPECT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(log, (Log{"centre", std::string("version ") + c.text, "title +200 +5"})) << c.text;
  }
}

TEST(AboutDlg, WithoutAVersionTheTemplatesTextsStay) {
  Log log;
  RecordingAboutView view(log);
  // A failed version query stops the set-up after the centring: no version text, no larger title,
  // and OnInitDialog returns false.
  zv::CAboutDlg dialog({view, [](DWORD&, DWORD&) { return false; }, [] {}});
  EXPECT_FALSE(dialog.OnInitDialog());
  EXPECT_EQ(log, (Log{"centre"}));
}

TEST(AboutDlg, ClosingWithCtrlHeldAlsoSetsTheDetailedTrace) {
  const struct {
    int id;
    bool ctrl;
    Log log;
  } cases[] = {
      {1, false, {"end 1"}},
      {2, false, {"end 2"}},
      {1, true, {"detailed trace", "end 1"}},
      {2, true, {"detailed trace", "end 2"}},  // Esc with Ctrl held
  };
  for (const auto& c : cases) {
    Log log;
    RecordingAboutView view(log);
    // The callback writes into the view's own log, so the comparison also checks that the trace is
    // set before End.
    zv::CAboutDlg dialog({view, [](DWORD&, DWORD&) { return false; }, [&] { log.push_back("detailed trace"); }});
    dialog.OnCloseAbout(c.id, c.ctrl);
    EXPECT_EQ(log, c.log) << c.id << " " << c.ctrl;
  }
}

TEST(RebootDlg, RestartsOnlyWhenTheSystemTookTheRequestAndOtherwiseStaysOpen) {
  Log log;
  RecordingRebootView view(log);
  // One answer per OnRebootNow call, taken from the front; a third call would read an empty
  // vector. The refused first request logs no end, the accepted second one ends with 1.
  std::vector<bool> answers = {false, true};
  zv::CRebootDlg dialog({view, [&] {
                           log.push_back("restart asked");
                           const bool answer = answers.front();
                           answers.erase(answers.begin());
                           return answer;
                         }});
  dialog.OnInitDialog();
  dialog.OnRebootNow();
  dialog.OnRebootNow();
  EXPECT_EQ(log, (Log{"centre on screen", "restart asked", "restart asked", "end 1"}));

  Log cancelled;
  RecordingRebootView other(cancelled);
  zv::CRebootDlg cancel({other, [] { return true; }});
  cancel.OnCancel();
  EXPECT_EQ(cancelled, (Log{"end 0"}));
}

// The restart goes through the service manager's own command, which lets programs and inhibitors have their
// say; nothing forces it.
TEST(SystemRestart, AsksTheServiceManagerWithoutForcing) {
  EXPECT_EQ(zv::win32::SystemRestartCommand(), (std::vector<std::string>{"systemctl", "reboot"}));
}

TEST(SystemRestart, CommandsRunAsArgumentVectorsAndTheirStatusCounts) {
  // In the third case the program "test" compares two equal strings; a shell would split them at
  // the semicolon and run "exit 1", so success shows that each string arrived whole. A program
  // that cannot be found and an empty vector both give false.
  const struct {
    std::vector<std::string> argv;
    bool ok;
  } cases[] = {
      {{"true"}, true},
      {{"false"}, false},
      {{"test", "a; exit 1", "=", "a; exit 1"}, true},  // one argument, never a shell line
      {{"zenvaro-no-such-program"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zv::win32::RunSystemCommand(c.argv, std::chrono::seconds(10)), c.ok)
        << (c.argv.empty() ? "" : c.argv[0]);
}

}  // namespace
