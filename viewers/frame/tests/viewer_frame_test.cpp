/*
 * Tests the frame presenter without Qt, against test doubles that record what it asks of its
 * window, clipboard and message boxes. Keys pass through PreTranslateKey, which turns accelerators
 * into commands; OnCommand handles copy, select all, exit and about itself and hands other
 * commands to the list view. The recording list view writes each call into one event list, so a
 * single comparison shows both what arrived and in which order.
 */
#include "viewers/frame/viewer_frame.h"

#include "platform/win32/module_api.h"
#include "testsupport/program_stand_in.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/testsupport/recording_frame.h"

#include <gtest/gtest.h>

namespace zv::viewers {
namespace {

constexpr UINT kViewCommand = 32777;
constexpr UINT kStashSelectAll = 32789;

// Calls are kept as short texts with their arguments, such as "column 2" or "menu 5,7".
class RecordingListView : public ListViewHandler {
 public:
  void OnCreate() override { events.push_back("create"); }
  void OnDestroy() override { events.push_back("destroy"); }
  void OnColumnClick(int column) override { events.push_back("column " + std::to_string(column)); }
  void OnDoubleClick(int row) override { events.push_back("double " + std::to_string(row)); }
  void OnKeyDown(int key) override { events.push_back("key " + std::to_string(key)); }
  void OnContextMenu(ui::Point at) override {
    events.push_back("menu " + std::to_string(at.x) + "," + std::to_string(at.y));
  }
  // Only the view's own command is reported as handled, but the others are recorded too.
  bool OnCommand(UINT command) override {
    events.push_back("command " + std::to_string(command));
    return command == kViewCommand;
  }
  std::vector<std::string> events;
};

constexpr char kResources[] =
    "ZVRES 1\nversion 2.3.4.5\nstring 100 About\nstring 101 Version %s\nstring 102 OK\n"
    "string 128 Zenvaro Statistics Viewer\n";

class ViewerFrameTest : public ::testing::Test {
 protected:
  // Adds an accelerator of the view's own, Ctrl+Alt+0, to the shared ones. The view is set before
  // the rows go in, but OnCreate waits for Create(), so tests that skip it see no "create" event.
  ViewerFrameTest() {
    auto accelerators = SharedAccelerators(ID_EDIT_SELECT_ALL);
    accelerators.push_back({{'0', true, true, false}, kViewCommand});
    recording = std::make_unique<zvtest::RecordingFrame>(accelerators, ID_EDIT_SELECT_ALL);
    recording->frame.SetListView(&view);
    ListModel& list = recording->frame.List();
    list.InsertColumn(u"Name", 200);
    list.InsertColumn(u"Weight", 100);
    list.InsertColumn(u"Cached", 100);
    list.InsertRow({u"a", u"b", u"c"});
    list.InsertRow({u"d", u"e", u"f"});
  }

  zvtest::ProgramStandIn program{kResources, "Usagelens"};
  RecordingListView view;
  // Made in the constructor body, once the accelerator list is complete and the program's
  // resources are in place. It is declared after the view, so the frame is gone before the view it
  // points to.
  std::unique_ptr<zvtest::RecordingFrame> recording;
};

TEST_F(ViewerFrameTest, CreateSetsTheTitleThenTheViewFills) {
  recording->frame.Create();
  EXPECT_EQ(recording->view.titles, (std::vector<std::u16string>{u"Zenvaro Statistics Viewer"}));
  EXPECT_EQ(view.events, (std::vector<std::string>{"create"}));
  recording->frame.Destroy();
  // A second Destroy must not reach the view again, and neither may list input that comes later.
  recording->frame.Destroy();
  recording->frame.OnColumnClick(1);
  EXPECT_EQ(view.events, (std::vector<std::string>{"create", "destroy"})) << "the view is not used once destroyed";
}

// Modifiers have to match exactly: Ctrl+C is taken, while Ctrl+Shift+C and Ctrl+Alt+C are not. A
// key that is not taken produces no event here; it reaches the view only through OnKeyDown.
TEST_F(ViewerFrameTest, AcceleratorsSendTheirCommandsAndOtherKeysGoToTheView) {
  struct Case {
    const char* name;
    KeyStroke keys;
    bool taken;
  };
  const Case cases[] = {
      {"Ctrl+C", {'C', true, false, false}, true},
      {"Ctrl+Insert", {VK_INSERT, true, false, false}, true},
      {"Ctrl+A", {'A', true, false, false}, true},
      {"Ctrl+Alt+0", {'0', true, true, false}, true},
      {"C alone", {'C', false, false, false}, false},
      {"Ctrl+Shift+C", {'C', true, false, true}, false},
      {"Ctrl+Alt+C", {'C', true, true, false}, false},
      {"F5", {VK_F5, false, false, false}, false},
  };
  // The cases share one frame and run in order. Ctrl+C comes before Ctrl+A, so it copies an empty
  // text, and the checks below ask only whether a text was set.
  for (const auto& c : cases) EXPECT_EQ(recording->frame.PreTranslateKey(c.keys), c.taken) << c.name;
  EXPECT_EQ(view.events, (std::vector<std::string>{"command 32777"})) << "copy and select all are the frame's";
  EXPECT_TRUE(recording->clipboard.text.has_value());
  EXPECT_EQ(recording->frame.List().SelectedRows(), (std::vector<int>{0, 1}));
  recording->frame.OnKeyDown(VK_F5);
  // VK_F5 is 0x74, which is 116 in decimal.
  EXPECT_EQ(view.events.back(), "key 116");
}

TEST_F(ViewerFrameTest, CopyPutsTheSelectedRowsOnTheClipboard) {
  recording->frame.OnCommand(ID_EDIT_COPY);
  EXPECT_EQ(recording->clipboard.text, u"") << "nothing selected: an empty text";
  recording->frame.List().SetSelected(1, true);
  recording->frame.OnCommand(ID_EDIT_COPY);
  EXPECT_EQ(recording->clipboard.text, u"d\te\tf\t\r\n");
  recording->frame.OnCommand(ID_EDIT_SELECT_ALL);
  recording->frame.OnCommand(ID_EDIT_COPY);
  EXPECT_EQ(recording->clipboard.text, u"a\tb\tc\t\r\nd\te\tf\t\r\n");
  recording->clipboard.available = false;
  // Changes the selection so that a successful copy would give the second row alone; the old
  // two-row text shows that nothing was written.
  recording->frame.List().SetSelected(0, false);
  recording->frame.OnCommand(ID_EDIT_COPY);
  EXPECT_EQ(recording->clipboard.text, u"a\tb\tc\t\r\nd\te\tf\t\r\n") << "a clipboard that cannot be had";
}

// Programs differ in the number of their select all command. With another one configured,
// ID_EDIT_SELECT_ALL (57642) is an ordinary command that goes to the view and selects nothing,
// while Ctrl+A sends the configured number and selects the row.
TEST_F(ViewerFrameTest, SelectAllCommandIsTheProgramsOwn) {
  zvtest::RecordingFrame stash(SharedAccelerators(kStashSelectAll), kStashSelectAll);
  stash.frame.SetListView(&view);
  // A row can be selected even though this list has no columns.
  stash.frame.List().InsertRow({u"a"});
  stash.frame.OnCommand(ID_EDIT_SELECT_ALL);
  EXPECT_TRUE(stash.frame.List().SelectedRows().empty());
  EXPECT_EQ(view.events, (std::vector<std::string>{"command 57642"}));
  EXPECT_TRUE(stash.frame.PreTranslateKey({'A', true, false, false}));
  EXPECT_EQ(stash.frame.List().SelectedRows(), (std::vector<int>{0}));
}

TEST_F(ViewerFrameTest, ExitClosesAboutShowsTheBoxAndListInputGoesToTheView) {
  recording->frame.OnCommand(ID_APP_EXIT);
  EXPECT_EQ(recording->view.closes, 1);
  recording->frame.OnCommand(ID_APP_ABOUT);
  ASSERT_EQ(recording->view.abouts.size(), 1u);
  const AboutText& about = recording->view.abouts[0];
  EXPECT_EQ(about.caption, u"About");
  EXPECT_EQ(about.title, u"Zenvaro Statistics Viewer");
  EXPECT_EQ(about.line, u"Version 2.3.4.5");
  EXPECT_EQ(about.ok, u"OK");
  recording->frame.OnColumnClick(2);
  // Row -1 is handed on unchanged, so a list view has to cope with a double click that hits no
  // row.
  recording->frame.OnDoubleClick(-1);
  recording->frame.OnContextMenu({5, 7});
  recording->frame.OnCommand(1234);
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"column 2", "double -1", "menu 5,7", "command 1234"}));
}

TEST_F(ViewerFrameTest, MessagesCarryTheTitleAsCaption) {
  // The answer is queued before the call, because the recorded message box replies at once and
  // ShowMessage returns that reply.
  recording->messages.answers.push_back(ui::MessageAnswer::Yes);
  EXPECT_EQ(recording->frame.ShowMessage(u"text", ui::MessageIcon::Error, ui::MessageButtons::YesNo),
            ui::MessageAnswer::Yes);
  ASSERT_EQ(recording->messages.shown.size(), 1u);
  EXPECT_EQ(recording->messages.shown[0].caption, u"Zenvaro Statistics Viewer");
  EXPECT_EQ(recording->messages.shown[0].icon, ui::MessageIcon::Error);
}

// A format without %s comes back as it is and the value is dropped.
TEST(FormatString, ReplacesTheFirstPlaceholder) {
  EXPECT_EQ(FormatString(u"Files for %s", u"C:\\A.EXE"), u"Files for C:\\A.EXE");
  EXPECT_EQ(FormatString(u"no place", u"x"), u"no place");
  EXPECT_EQ(FormatString(u"%s and %s", u"%s"), u"%s and %s");
}

}  // namespace
}  // namespace zv::viewers
