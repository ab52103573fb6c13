#include "controlpanel/program_list_dlg.h"

#include "platform/base/utf.h"
#include "testsupport/temp_dir.h"
#include "ui/testsupport/recording_help_opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using zv::ProgramListSide;
using zv::Utf16ToUtf8;
using zv::Utf8ToUtf16;

// The dialog's windows: the two lists as the view shows them, the search window's progress, the end.
class RecordingListView final : public zv::ProgramListDlgView, public zv::ui::MessageBoxPort {
 public:
  void InsertItem(ProgramListSide side, int index, const zv::ProgramItem& item) override {
    auto& rows = Rows(side);
    rows.insert(rows.begin() + index, Utf16ToUtf8(item.text) + (item.overlay ? " (low)" : ""));
  }
  void DeleteItem(ProgramListSide side, int index) override { Rows(side).erase(Rows(side).begin() + index); }
  void SetSearchProgress(int position) override { progress.push_back(position); }
  void HideSearchWindow() override { searchHidden = true; }
  void DispatchWaitingMessages() override {
    ++dispatches;
    if (onDispatch) onDispatch();
  }
  void End(int result) override { ends.push_back(result); }
  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    messages.push_back(Utf16ToUtf8(request.text));
    return zv::ui::MessageAnswer::Ok;
  }
  std::vector<std::string>& Rows(ProgramListSide side) {
    return side == ProgramListSide::Found ? found : accelerated;
  }

  std::vector<std::string> found, accelerated, messages;
  std::vector<int> progress, ends;
  bool searchHidden = false;
  int dispatches = 0;
  std::function<void()> onDispatch;
};

class FakeApplicationList final : public zv::ApplicationListFile {
 public:
  bool ReadLines(std::vector<std::u16string>* out) override {
    ++reads;
    if (!readable) return false;
    for (const auto& line : lines) out->push_back(Utf8ToUtf16(line));
    return true;
  }
  bool Rewrite(const std::u16string& text, std::u16string* cause) override {
    if (!writable) {
      *cause = u"Error:5 (Access is denied)";
      return false;
    }
    written = Utf16ToUtf8(text);
    return true;
  }
  std::u16string Path() const override { return u"/data/application.ini"; }

  std::vector<std::string> lines;
  bool readable = true, writable = true;
  int reads = 0;
  std::string written;
};

struct Program {
  std::string name;
  std::string target;
  std::string icon = "app-icon";
  bool hasIconLocation = false;
};

class ProgramListDlgTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir((dir / "menu").c_str(), 0755), 0); }

  // A shortcut file in the scanned folder that the resolver knows as the program.
  std::string Shortcut(const std::string& file, Program program) {
    std::ofstream(dir / ("menu/" + file)) << "";
    programs[dir / ("menu/" + file)] = std::move(program);
    return dir / ("menu/" + file);
  }

  zv::ProgramListPorts Ports() {
    return {view, view, help, file, bad,
            [this](std::u16string_view path, zv::ResolvedProgram* out) {
              const auto found = programs.find(Utf16ToUtf8(path));
              if (found == programs.end()) return false;
              const Program& p = found->second;
              *out = {Utf8ToUtf16(p.name), Utf8ToUtf16(p.target), Utf8ToUtf16(p.icon), p.hasIconLocation};
              return true;
            },
            {Utf8ToUtf16(dir / "menu")}, [](unsigned) { return std::u16string(u"Could not save %1.\n\n%2"); }};
  }

  std::string Dump() {
    std::string text;
    for (const auto& row : view.accelerated) text += "A " + row + "\n";
    for (const auto& row : view.found) text += "F " + row + "\n";
    return text;
  }

  zvtest::TempDir dir{"programs"};
  RecordingListView view;
  zvtest::RecordingHelpOpener help;
  FakeApplicationList file;
  zv::BadShortcutList bad{dir / "badlnk.dat"};
  std::map<std::string, Program> programs;
};

// Priorities 1, 10 and 5000: the first and the last are accelerated (the first with the overlay), the middle one
// is only found; a save writes the first and the last back and drops the neutral one. Lines the dialog could not
// show (a program absent for now, a line without a path, a program that does not resolve) survive the save
// unchanged, after the accelerated list.
TEST_F(ProgramListDlgTest, LoadShowsPrioritiesAndSaveKeepsWhatItCouldNotShow) {
  Shortcut("low.lnk", {"Low", "C:\\LOW.EXE"});
  Shortcut("mid.lnk", {"Mid", "C:\\MID.EXE"});
  Shortcut("high.lnk", {"High", "C:\\HIGH.EXE"});
  Shortcut("other.lnk", {"Other", "C:\\OTHER.EXE"});
  file.lines = {"1 C:\\LOW.EXE", "10 C:\\MID.EXE", "5000 c:\\high.exe", "7 E:\\REMOVABLE\\GAME.EXE",
                "no number here", "300 /opt/viewer set this", "20"};
  zv::CProgramListDlg dlg(Ports(), true);
  dlg.OnInitDialog();
  EXPECT_EQ(Dump(), "A High\nA Low (low)\nF Mid\nF Other\n");
  EXPECT_TRUE(view.searchHidden);

  dlg.OnSave();
  EXPECT_EQ(file.written,
            "5000 C:\\HIGH.EXE\n1 C:\\LOW.EXE\n7 E:\\REMOVABLE\\GAME.EXE\nno number here\n300 /opt/viewer set this\n"
            "20\n");
  EXPECT_EQ(view.ends, std::vector<int>{1});
  EXPECT_TRUE(view.messages.empty());
}

// A program moved into the accelerated list is written with 1000, unless the file listed it when the dialog
// opened; one moved out is no longer written, even when the file listed it.
TEST_F(ProgramListDlgTest, MovesBetweenTheListsDecideTheSavedLines) {
  const std::string a = Shortcut("a.lnk", {"A", "C:\\A.EXE"});
  const std::string b = Shortcut("b.lnk", {"B", "C:\\B.EXE"});
  const std::string c = Shortcut("c.lnk", {"C", "C:\\C.EXE"});
  file.lines = {"10 C:\\B.EXE", "50 C:\\C.EXE", "8 E:\\GONE.EXE"};
  zv::CProgramListDlg dlg(Ports(), false);
  dlg.OnInitDialog();
  EXPECT_EQ(Dump(), "A C\nF A\nF B\n");

  auto& accelerated = dlg.List(ProgramListSide::Accelerated);
  auto& found = dlg.List(ProgramListSide::Found);
  accelerated.DropFiles(found.DragSources({0, 1}));
  found.DropFiles(accelerated.DragSources({2}));  // C, now at the bottom
  EXPECT_EQ(Dump(), "A B\nA A\nF C\n");
  // A document, or a folder, dropped on a list adds nothing.
  accelerated.DropFiles({Utf8ToUtf16(dir / "menu"), u"/nowhere/letter.txt"});
  EXPECT_EQ(Dump(), "A B\nA A\nF C\n");

  dlg.OnSave();
  EXPECT_EQ(file.written, "10 C:\\B.EXE\n1000 C:\\A.EXE\n8 E:\\GONE.EXE\n");
}

// While scanning, installers and uninstallers are not listed, and of two shortcuts to one program the later
// replaces the earlier only when the earlier named an icon location; added by hand, they are accepted.
TEST_F(ProgramListDlgTest, TheScanRefusesInstallersAndKeepsTheBetterShortcut) {
  const std::string uninstall = Shortcut("1.lnk", {"Uninstall Tool", "C:\\TOOL\\UNWISE.EXE"});
  Shortcut("2.lnk", {"Tool", "C:\\SETUP\\TOOL.EXE"});
  Shortcut("3.lnk", {"No icon", "C:\\NOICON.EXE", ""});
  Shortcut("4.lnk", {"Plain", "C:\\TWICE.EXE", "i", false});
  Shortcut("5.lnk", {"Second plain", "C:\\TWICE.EXE", "i", true});
  zv::CProgramListDlg dlg(Ports(), false);
  dlg.OnInitDialog();
  // Whichever of the two the folder gives first, the one without an icon location stays.
  EXPECT_EQ(view.found, std::vector<std::string>{"Plain"});

  dlg.List(ProgramListSide::Accelerated).DropFiles({Utf8ToUtf16(uninstall)});
  EXPECT_EQ(view.accelerated, std::vector<std::string>{"Uninstall Tool"});
  EXPECT_EQ(Utf16ToUtf8(dlg.List(ProgramListSide::Accelerated).ToolTip(0)), "C:\\TOOL\\UNWISE.EXE");
}

TEST_F(ProgramListDlgTest, ScanOrderDecidesBetweenTwoShortcutsToOneProgram) {
  struct Case {
    bool earlierHasIconLocation, laterHasIconLocation;
    const char* stays;
  };
  for (const Case c : {Case{false, true, "Earlier"}, Case{false, false, "Earlier"}, Case{true, false, "Later"},
                       Case{true, true, "Later"}}) {
    SCOPED_TRACE(std::string(c.stays) + std::to_string(c.earlierHasIconLocation) +
                 std::to_string(c.laterHasIconLocation));
    RecordingListView fresh;
    zv::ProgramListPorts ports = Ports();
    programs.clear();
    programs["earlier"] = {"Earlier", "C:\\SAME.EXE", "i", c.earlierHasIconLocation};
    programs["later"] = {"Later", "C:\\SAME.EXE", "i", c.laterHasIconLocation};
    zv::ProgramListPorts onlyLists{fresh, fresh, help, file, bad, ports.resolve, {}, ports.text};
    zv::CProgramListDlg dlg(onlyLists, false);
    auto& found = dlg.List(ProgramListSide::Found);
    found.AddApplication(u"earlier", true, 10);
    found.AddApplication(u"later", true, 10);
    EXPECT_EQ(fresh.found, std::vector<std::string>{c.stays});
  }
}

// The progress is ten times the natural logarithm of the files seen, then 100; no files at all go straight
// to 100.
TEST_F(ProgramListDlgTest, TheSearchWindowShowsTheScanProgress) {
  {
    zv::CProgramListDlg dlg(Ports(), true);
    dlg.OnInitDialog();
    EXPECT_EQ(view.progress, std::vector<int>{100});
  }
  view.progress.clear();
  ASSERT_EQ(::mkdir((dir / "menu/sub").c_str(), 0755), 0);
  for (int i = 0; i < 3; ++i) std::ofstream(dir / ("menu/" + std::to_string(i))) << "";
  std::ofstream(dir / "menu/sub/x") << "";
  zv::CProgramListDlg dlg(Ports(), true);
  dlg.OnInitDialog();
  EXPECT_EQ(view.progress, (std::vector<int>{0, 6, 10, 13, 100}));
  EXPECT_EQ(dlg.FilesSeen(), 4);
  EXPECT_GE(view.dispatches, 5);
}

// A folder link that leads back up is not followed: the scan ends and sees each file once.
TEST_F(ProgramListDlgTest, TheScanDoesNotDescendIntoLinks) {
  ASSERT_EQ(::mkdir((dir / "menu/sub").c_str(), 0755), 0);
  std::ofstream(dir / "menu/sub/x") << "";
  ASSERT_EQ(::symlink((dir / "menu").c_str(), (dir / "menu/sub/loop").c_str()), 0);
  zv::CProgramListDlg dlg(Ports(), false);
  dlg.OnInitDialog();
  EXPECT_EQ(dlg.FilesSeen(), 1);
}

// Cancel during the scan ends the dialog at once: the rest of the scan and the load are skipped, the bad
// shortcuts are saved, and nothing is written to application.ini.
TEST_F(ProgramListDlgTest, CancelDuringTheScanSkipsTheRest) {
  for (int i = 0; i < 5; ++i) Shortcut(std::to_string(i) + ".lnk", {"P" + std::to_string(i), "C:\\P.EXE"});
  bad.AddBadShortcut(u"/menu/known bad.lnk");
  zv::CProgramListDlg* running = nullptr;
  view.onDispatch = [&] {
    if (running->FilesSeen() == 1) running->OnCancel();
  };
  zv::CProgramListDlg dlg(Ports(), true);
  running = &dlg;
  dlg.OnInitDialog();
  EXPECT_EQ(view.ends, std::vector<int>{2});
  EXPECT_EQ(dlg.FilesSeen(), 1);
  EXPECT_EQ(file.reads, 0);
  EXPECT_FALSE(view.searchHidden);
  dlg.OnSave();
  EXPECT_EQ(view.ends, std::vector<int>{2});
  EXPECT_TRUE(file.written.empty());
  EXPECT_TRUE(zv::BadShortcutList(dir / "badlnk.dat").IsBadShortcut(u"/menu/known bad.lnk"));
}

// An unwritable file is told with its path and cause and keeps the dialog open, so the user can try again.
TEST_F(ProgramListDlgTest, ASaveThatFailsSaysSoAndKeepsTheDialogOpen) {
  Shortcut("a.lnk", {"A", "C:\\A.EXE"});
  file.lines = {"1 C:\\A.EXE"};
  file.writable = false;
  zv::CProgramListDlg dlg(Ports(), false);
  dlg.OnInitDialog();
  dlg.OnSave();
  EXPECT_EQ(view.messages, std::vector<std::string>{"Could not save /data/application.ini.\n\nError:5 (Access is denied)"});
  EXPECT_TRUE(view.ends.empty());
  file.writable = true;
  dlg.OnSave();
  EXPECT_EQ(file.written, "1 C:\\A.EXE\n");
  EXPECT_EQ(view.ends, std::vector<int>{1});
}

// A long program path is shortened in the middle for the tool tip, keeping the file name whole.
TEST_F(ProgramListDlgTest, TheToolTipFitsEightyCharacters) {
  const std::string folder = "/opt/" + std::string(100, 'f');
  const std::string longPath = dir / "menu/long.lnk";
  programs[longPath] = {"Long", folder + "/program"};
  programs["short"] = {"Short", "/opt/a/b"};
  zv::CProgramListDlg dlg(Ports(), false);
  auto& list = dlg.List(ProgramListSide::Accelerated);
  list.DropFiles({Utf8ToUtf16(longPath), u"short"});
  EXPECT_EQ(Utf16ToUtf8(list.ToolTip(0)), "/OPT/A/B");
  const std::string tip = Utf16ToUtf8(list.ToolTip(1));
  EXPECT_EQ(tip.size(), 79u);
  EXPECT_EQ(tip, "/OPT/" + std::string(63, 'F') + ".../PROGRAM");
  EXPECT_EQ(list.ToolTip(2), u"");
}

TEST_F(ProgramListDlgTest, HelpOpensTheTopic) {
  zv::CProgramListDlg dlg(Ports(), false);
  dlg.OnHelp();
  ASSERT_EQ(help.calls.size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(help.calls[0].second), "::/config/application-priority.html");
}

}  // namespace
