/*
 * Drives the statistics view without a window: tables stand for the database, a recording frame
 * keeps messages, menus and titles, and a replaced launcher keeps the command lines. The view
 * computes cached shares on a worker thread and posts them to a queue, so a test decides when they
 * reach the list: first wait for the worker, then run the queue. The tests cover the choice of
 * list by argument, sorting, priorities written to the file, refresh, a database that will not
 * open or is busy, and the start of the next viewer.
 */
#include "viewers/usagelens/usagelens_view.h"

#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/shell_api.h"
#include "testsupport/file_text.h"
#include "testsupport/program_stand_in.h"
#include "testsupport/temp_dir.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/testsupport/recording_frame.h"
#include "viewers/usagelens/tests/statistics_tables.h"
#include "viewers/usagelens/usagelens_ids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace zv::usagelens {
namespace {

using Rows = std::vector<std::vector<std::u16string>>;
using Texts = std::vector<std::u16string>;

constexpr char16_t kOne[] = u"C:\\A\\ONE.EXE";
constexpr char16_t kTwo[] = u"C:\\B\\TWO.EXE";
constexpr char16_t kIdle[] = u"C:\\C\\IDLE.EXE";
constexpr char16_t kX[] = u"D:\\DATA\\X.DAT";
constexpr char16_t kY[] = u"D:\\DATA\\Y.DAT";
constexpr char16_t kZ[] = u"D:\\Z.DAT";

// Holds one view with all it needs. A test changes the tables or the priorities file first and
// calls Start afterwards, because creating the frame already fills the list.
class UsagelensViewTest : public ::testing::Test {
 protected:
  UsagelensViewTest() {
    // IDLE has no entry in the files table, which gives the worker an application with a total of
    // zero.
    statistics.tables.applications = {{kOne, 10}, {kTwo, 100}, {kIdle, 10}};
    statistics.tables.filesOf = {{kOne, {{kX, 300}, {kY, 100}}}, {kTwo, {{kZ, 50}}}};
    statistics.tables.readersOf = {{kX, {{kOne, 300}, {kTwo, 7}}}};
    // The launcher is global to the process, so the one before is kept and put back in the
    // destructor. This one starts nothing, records the arguments and reports success.
    previousLauncher = win32::SetLauncher([this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return true;
    });
  }
  ~UsagelensViewTest() override {
    // Ends the view first: its destructor joins the worker, which may still be reading the tables
    // and the cached names, and this happens before the launcher is put back.
    view.reset();
    win32::SetLauncher(previousLauncher);
  }

  // The frame must know its view before Create, since creation is what makes the view open the
  // database and fill the list. The arguments are the switches as the program would get them; none
  // means the list of all applications.
  CUsagelensView& Start(std::vector<std::u16string> arguments) {
    view = std::make_unique<CUsagelensView>(UsagelensPorts{frame.frame, statistics, cached, poster,
                                                           std::move(arguments), prioritiesPath, "/opt/Usagelens"});
    frame.frame.SetListView(view.get());
    frame.frame.Create();
    return *view;
  }

  // The worker's shares, once it has ended and its posts have run.
  void LetWorkerFinish() {
    // Joining comes first so that the last share is already queued when the queue is run; the
    // other way round, shares posted later would stay behind.
    view->WaitForWorker();
    poster.RunAll();
  }

  viewers::ListModel& List() { return frame.frame.List(); }
  Texts Column(int column) { return zvtest::ListColumnTexts(List(), column); }
  Texts Headers() {
    Texts headers;
    for (int c = 0; c < List().ColumnCount(); ++c) headers.push_back(List().Column(c).header);
    return headers;
  }
  void WritePriorities(const std::string& text) { std::ofstream(prioritiesPath, std::ios::binary) << text; }

  zvtest::ProgramStandIn program{BuiltInResourceText(), "Usagelens"};
  zvtest::TempDir dir;
  // Built from the directory, so it must be declared after it. No file exists at this path until a
  // test writes one or sets a priority.
  std::string prioritiesPath = dir / "application.ini";
  zvtest::TableStatisticsOpener statistics;
  // X and Z count as cached and Y does not, which gives the tests a partly cached application,
  // ONE, and a wholly cached one, TWO.
  CachedFiles cached{[] { return CachedNames{kX, kZ}; }};
  zvtest::QueuedPoster poster;
  zvtest::RecordingFrame frame{viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL),
                               viewers::ID_EDIT_SELECT_ALL};
  // Declared after the frame, the poster and the tables, so it is destroyed before them.
  std::unique_ptr<CUsagelensView> view;
  win32::Launcher previousLauncher;
  std::vector<std::vector<std::string>> launched;
};

TEST_F(UsagelensViewTest, ApplicationsShowPrioritiesFromTheFileThenTheirCachedShares) {
  // The file's 1000 replaces the 100 that the table holds for TWO, while ONE and IDLE have no line
  // in it and keep their 10.
  WritePriorities("1000 C:\\B\\TWO.EXE\n");
  Start({});
  EXPECT_EQ(Headers(), (Texts{u"Name", u"Priority", u"Cached", u"Pathname"}));
  EXPECT_EQ(List().Column(0).width, 200);
  EXPECT_EQ(List().Column(3).width, 800);
  EXPECT_EQ(frame.view.Title(), u"Zenvaro Statistics Viewer - [Application/Processes list]");
  LetWorkerFinish();
  // ONE: 300 of 400 bytes cached; TWO: all; IDLE read nothing, counted as 1 byte.
  EXPECT_EQ(zvtest::ListRows(List()), (Rows{{u"ONE.EXE", u"10", u"75%", kOne},
                                            {u"TWO.EXE", u"1000", u"100%", kTwo},
                                            {u"IDLE.EXE", u"10", u"0%", kIdle}}));
}

TEST_F(UsagelensViewTest, SharesStartUnknown) {
  // Whether the worker has finished does not matter here: its results sit in the queue, and the
  // list changes when the queue runs.
  Start({});
  EXPECT_EQ(Column(2), (Texts{u"???%", u"???%", u"???%"})) << "nothing posted has run yet";
}

TEST_F(UsagelensViewTest, CommandLineChoosesTheList) {
  {
    // The mixed line ends and the blank line are deliberate: the expected rows are just two, with
    // no carriage return left in a path and no row for the blank line.
    std::ofstream(dir / "filesread.txt", std::ios::binary) << "123 D:\\DATA\\X.DAT\r\n\n77 D:\\NEW.DAT\n";
  }
  struct Case {
    const char* name;
    std::vector<std::u16string> arguments;
    Rows rows;
    Texts headers;
    std::u16string title;
  };
  const Texts fileHeaders{u"Name", u"Weight", u"Cached", u"Pathname"};
  const Texts applicationHeaders{u"Name", u"Priority", u"Cached", u"Pathname"};
  const std::u16string listFile = Utf8ToUtf16(dir / "filesread.txt");
  // The arguments are searched as one text joined by blanks. With "/file" and the path apart, the
  // key becomes a blank followed by the path, which no table holds, so the list is empty and the
  // title shows two blanks. The missing list file expects no headers and the bare title, because
  // the fill returns before it sets either.
  const Case cases[] = {
      {"files of an application",
       {std::u16string(u"/application") + kOne},
       {{u"X.DAT", u"300", u"Yes", kX}, {u"Y.DAT", u"100", u"No", kY}},
       fileHeaders,
       u"Zenvaro Statistics Viewer - [Files for application C:\\A\\ONE.EXE]"},
      {"an unknown application", {u"/applicationC:\\NONE.EXE"}, {}, fileHeaders,
       u"Zenvaro Statistics Viewer - [Files for application C:\\NONE.EXE]"},
      {"readers of a file",
       {std::u16string(u"/file") + kX},
       {{u"ONE.EXE", u"300", u"???%", kOne}, {u"TWO.EXE", u"7", u"???%", kTwo}},
       applicationHeaders,
       u"Zenvaro Statistics Viewer - [Application/Processes list for D:\\DATA\\X.DAT]"},
      {"a path after a blank keeps it", {u"/file", kX}, {}, applicationHeaders,
       u"Zenvaro Statistics Viewer - [Application/Processes list for  D:\\DATA\\X.DAT]"},
      {"a list file",
       {u"/stat" + listFile},
       {{u"X.DAT", u"123", u"Yes", kX}, {u"NEW.DAT", u"77", u"No", u"D:\\NEW.DAT"}},
       fileHeaders,
       u"Zenvaro Statistics Viewer - [Files for application " + listFile + u"]"},
      {"a missing list file", {u"/stat/nowhere/filesread.txt"}, {}, {}, u"Zenvaro Statistics Viewer"},
      {"a keyword inside a path is none", {u"/applicationC:\\X/fileY\\APP.EXE"}, {}, fileHeaders,
       u"Zenvaro Statistics Viewer - [Files for application C:\\X/fileY\\APP.EXE]"},
  };
  for (const auto& c : cases) {
    // A new frame for each case: columns are inserted only into a list that has none, so a reused
    // frame would keep the headers of the case before.
    zvtest::RecordingFrame caseFrame(viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL),
                                     viewers::ID_EDIT_SELECT_ALL);
    CUsagelensView caseView(
        UsagelensPorts{caseFrame.frame, statistics, cached, poster, c.arguments, prioritiesPath, "/opt/Usagelens"});
    caseFrame.frame.SetListView(&caseView);
    caseFrame.frame.Create();
    // The posts are not run, so the readers of a file still show an unknown share. Those left in
    // the queue hold only a weak reference to this view and so do not keep it alive. File lists
    // start no worker, and the wait returns at once.
    caseView.WaitForWorker();
    EXPECT_EQ(zvtest::ListRows(caseFrame.frame.List()), c.rows) << c.name;
    Texts headers;
    for (int i = 0; i < caseFrame.frame.List().ColumnCount(); ++i)
      headers.push_back(caseFrame.frame.List().Column(i).header);
    EXPECT_EQ(headers, c.headers) << c.name;
    EXPECT_EQ(caseFrame.view.Title(), c.title) << c.name;
    // Ends the frame while the view it points to still exists; the view, declared later, is
    // destroyed first at the end of the scope.
    caseFrame.frame.Destroy();
  }
}

// A list file is read whole: one too large, or a pipe or device that never ends, is refused at once, saying why,
// and leaves the list empty.
TEST_F(UsagelensViewTest, AListFileTooLargeOrNoRegularFileIsRefusedWithItsCause) {
  const std::string large = dir / "large.txt";
  {
    // A valid first line, which would appear as a row if the start of the file were read before
    // the size was noticed.
    std::ofstream(large, std::ios::binary) << "1 D:\\DATA\\X.DAT\n";
  }
  // Extends the file to 16777217 bytes, one more than the limit, without writing them.
  ASSERT_EQ(::truncate(large.c_str(), (16 << 20) + 1), 0);
  const std::string fifo = dir / "pipe.txt";
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::u16string message;
  } cases[] = {
      {large, u"The list file " + Utf8ToUtf16(large) + u" is not shown: it is larger than 16 MB."},
      {fifo, u"The list file " + Utf8ToUtf16(fifo) + u" is not shown: it is not a regular file, or you may not read it."},
      {"/dev/zero", u"The list file /dev/zero is not shown: it is not a regular file, or you may not read it."},
      {dir / "missing.txt", u""},  // no such file: nothing shown, as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    zvtest::RecordingFrame caseFrame(viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL),
                                     viewers::ID_EDIT_SELECT_ALL);
    CUsagelensView caseView(UsagelensPorts{caseFrame.frame, statistics, cached, poster, {u"/stat" + Utf8ToUtf16(c.path)},
                                           prioritiesPath, "/opt/Usagelens"});
    caseFrame.frame.SetListView(&caseView);
    caseFrame.frame.Create();
    EXPECT_EQ(caseFrame.frame.List().RowCount(), 0);
    EXPECT_EQ(caseFrame.view.Title(), u"Zenvaro Statistics Viewer");
    if (c.message.empty()) {
      EXPECT_TRUE(caseFrame.messages.shown.empty());
    } else {
      ASSERT_EQ(caseFrame.messages.shown.size(), 1u);
      EXPECT_EQ(caseFrame.messages.shown[0].text, c.message);
      EXPECT_EQ(caseFrame.messages.shown[0].icon, ui::MessageIcon::Error);
    }
    caseFrame.frame.Destroy();
  }
}

// The shares are set by hand after the worker's posts have run, since a later post would overwrite
// them.
TEST_F(UsagelensViewTest, SortingByCachedOrdersUnknownFirstThenByNumber) {
  statistics.tables.applications = {{u"C:\\A.EXE", 10}, {u"C:\\B.EXE", 9}, {u"C:\\C.EXE", 8}, {u"C:\\D.EXE", 7}};
  Start({});
  LetWorkerFinish();
  List().SetText(0, 2, u"57%");
  List().SetText(1, 2, u"5%");
  List().SetText(2, 2, u"???%");
  List().SetText(3, 2, u"100%");
  // The unknown share has no leading number and sorts as 0. As text, "100%" would come before "5%"
  // and "57%".
  frame.frame.OnColumnClick(2);
  EXPECT_EQ(Column(2), (Texts{u"???%", u"5%", u"57%", u"100%"}));
  // A second click on the same column turns the order round; the click on another column below
  // starts ascending again.
  frame.frame.OnColumnClick(2);
  EXPECT_EQ(Column(2), (Texts{u"100%", u"57%", u"5%", u"???%"}));
  frame.frame.OnColumnClick(1);
  EXPECT_EQ(Column(1), (Texts{u"7", u"8", u"9", u"10"})) << "priorities sort as numbers";
  frame.frame.OnColumnClick(0);
  EXPECT_EQ(Column(0), (Texts{u"A.EXE", u"B.EXE", u"C.EXE", u"D.EXE"}));
}

TEST_F(UsagelensViewTest, InAFileListCachedSortsAsText) {
  Start({std::u16string(u"/application") + kOne});
  // The rows arrive as Yes, No. Sorted as numbers both would count as 0 and the click would prove
  // nothing; as text, No comes first.
  frame.frame.OnColumnClick(2);
  EXPECT_EQ(Column(2), (Texts{u"No", u"Yes"}));
}

TEST_F(UsagelensViewTest, MediumOnTwoRowsRewritesTheFileInPathOrder) {
  // LAST.EXE is not in the list, which shows that setting priorities keeps the file's lines for
  // other applications.
  WritePriorities("1000 C:\\Z\\LAST.EXE\n");
  // Opened before the change, so this descriptor stays on the old file when another takes its
  // name.
  const int reader = ::open(prioritiesPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Start({});
  LetWorkerFinish();
  // Selected from the bottom up, to show that the order in the file comes from the paths and not
  // from the selection.
  List().SetSelected(2, true);
  List().SetSelected(0, true);
  frame.frame.OnContextMenu({40, 50});
  ASSERT_EQ(frame.view.menus.size(), 1u);
  const auto& menu = frame.view.menus[0];
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[1].text, u"&Medium priority");
  EXPECT_EQ(frame.view.menuPoints[0], (ui::Point{40, 50}));
  frame.frame.OnCommand(menu[1].command);
  // Both rows already showed 10 from the table; the command still writes them to the file as lines
  // of their own.
  EXPECT_EQ(zvtest::FileText(prioritiesPath), "10 C:\\A\\ONE.EXE\n10 C:\\C\\IDLE.EXE\n1000 C:\\Z\\LAST.EXE\n");
  EXPECT_EQ(Column(1), (Texts{u"10", u"100", u"10"}));
  // The selection outlives the first command, so the same two rows change again and TWO keeps its
  // 100.
  frame.frame.OnCommand(ID_PRIORITY_HIGH);
  EXPECT_EQ(Column(1), (Texts{u"1000", u"100", u"1000"}));
  // The service reading the old file meanwhile reads it whole: the file is replaced, never cut short.
  char old[64] = {};
  // The old line is 19 bytes: 5 for "1000 ", 5 for the folder, 8 for the name and 1 for the line
  // end. The zeroed buffer ends the text for the comparison below.
  EXPECT_EQ(::pread(reader, old, sizeof old, 0), 19);
  EXPECT_STREQ(old, "1000 C:\\Z\\LAST.EXE\n");
  ::close(reader);
}

TEST_F(UsagelensViewTest, NoPriorityMenuInAFileList) {
  Start({std::u16string(u"/application") + kOne});
  // The rows here are files, and priorities belong to applications.
  frame.frame.OnContextMenu({1, 1});
  EXPECT_TRUE(frame.view.menus.empty());
}

TEST_F(UsagelensViewTest, RefreshOfAnEmptyListAddsNoSecondColumns) {
  statistics.tables.applications.clear();
  Start({});
  // An empty list still gets its columns. The refresh must judge by the number of columns, not of
  // rows, or each F5 would add four more.
  EXPECT_EQ(List().ColumnCount(), 4);
  frame.frame.OnKeyDown(viewers::VK_F5);
  frame.frame.OnKeyDown(viewers::VK_F5);
  EXPECT_EQ(List().ColumnCount(), 4);
  EXPECT_EQ(List().RowCount(), 0);
}

TEST_F(UsagelensViewTest, RefreshReadsAgainAndDropsSharesOfTheRowsBefore) {
  Start({});
  // Three shares of the first fill are now queued. The refresh raises the view's generation, so
  // they find it changed when they run and do nothing; only the share of the new row is set.
  view->WaitForWorker();  // its shares wait in the poster
  statistics.tables.applications = {{kTwo, 100}};
  frame.frame.OnKeyDown(viewers::VK_F5);
  view->WaitForWorker();
  poster.RunAll();
  EXPECT_EQ(zvtest::ListRows(List()), (Rows{{u"TWO.EXE", u"100", u"100%", kTwo}}));
}

TEST_F(UsagelensViewTest, WithoutTheDatabaseRefreshAndDoubleClickOpenItOrSayWhy) {
  statistics.openable = false;
  Start({});
  ASSERT_EQ(frame.messages.shown.size(), 1u);
  EXPECT_EQ(frame.messages.shown[0].text, u"Can not open statistics");
  EXPECT_EQ(frame.messages.shown[0].caption, u"Zenvaro Statistics Viewer");
  EXPECT_EQ(frame.messages.shown[0].icon, ui::MessageIcon::Error);
  EXPECT_EQ(List().ColumnCount(), 0) << "an empty view without columns";

  frame.frame.OnKeyDown(viewers::VK_F5);
  EXPECT_EQ(frame.messages.shown.size(), 2u) << "F5 tries again and says why it failed";
  // Put in by hand, because without the database no fill can supply a row to click on.
  List().InsertRow({u"stray", u"", u"", u"C:\\STRAY.EXE"});
  frame.frame.OnDoubleClick(0);
  EXPECT_EQ(frame.messages.shown.size(), 3u) << "so does a double click";
  EXPECT_TRUE(launched.empty());
  List().DeleteAllRows();

  statistics.openable = true;
  frame.frame.OnKeyDown(viewers::VK_F5);
  EXPECT_EQ(List().RowCount(), 3) << "F5 opens it";
  EXPECT_EQ(frame.messages.shown.size(), 3u);
  view->WaitForWorker();
}

TEST_F(UsagelensViewTest, DoubleClickWithoutTheDatabaseOpensItAndGoesOn) {
  statistics.openable = false;
  Start({});
  List().InsertRow({u"stray", u"", u"", u"C:\\STRAY.EXE"});
  statistics.openable = true;
  frame.frame.OnDoubleClick(0);
  // No fill has run, so the view is not in its applications mode and passes the row on as a file.
  // The click opens the database but does not fill the list.
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"/opt/Usagelens", "/fileC:\\STRAY.EXE"}}));
}

TEST_F(UsagelensViewTest, DoubleClickStartsTheViewerOneLevelDeeper) {
  Start({});
  view->WaitForWorker();
  // A row of -1 is a double click beside the rows.
  frame.frame.OnDoubleClick(-1);
  EXPECT_TRUE(launched.empty());
  frame.frame.OnDoubleClick(1);
  frame.frame.Destroy();

  zvtest::RecordingFrame files(viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL), viewers::ID_EDIT_SELECT_ALL);
  CUsagelensView filesView(UsagelensPorts{files.frame, statistics, cached, poster,
                                          {std::u16string(u"/application") + kOne}, prioritiesPath, "/opt/Usagelens"});
  files.frame.SetListView(&filesView);
  files.frame.Create();
  // One viewer leads to the next: an application's row opens its files, and a file's row, as here,
  // opens its readers.
  files.frame.OnDoubleClick(1);
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"/opt/Usagelens", "/applicationC:\\B\\TWO.EXE"},
                                                             {"/opt/Usagelens", "/fileD:\\DATA\\Y.DAT"}}));
}

TEST_F(UsagelensViewTest, DoubleClickWhileTheDatabaseIsBusySaysSo) {
  Start({});
  view->WaitForWorker();
  // Set after the view has opened its reader, which looks at the tables again when the click asks
  // for the lock.
  statistics.tables.busy = true;
  frame.frame.OnDoubleClick(0);
  ASSERT_EQ(frame.messages.shown.size(), 1u);
  EXPECT_EQ(frame.messages.shown[0].text, u"Database is busy. Please retry later.");
  EXPECT_TRUE(launched.empty());
}

TEST_F(UsagelensViewTest, ParametersLongerThan259AreRefused) {
  // " /application" is 13 characters: a path of 246 makes 259, one more is too long.
  const std::u16string fits = u"C:\\" + std::u16string(243, u'F');
  const std::u16string tooLong = u"C:\\" + std::u16string(244, u'L');
  statistics.tables.applications = {{fits, 10}, {tooLong, 10}};
  Start({});
  view->WaitForWorker();
  // The refused row is clicked first, so that the single launch found later must come from the
  // other one. The refusal itself shows no message.
  frame.frame.OnDoubleClick(1);
  EXPECT_TRUE(launched.empty());
  frame.frame.OnDoubleClick(0);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0][1], "/application" + Utf16ToUtf8(fits));
}

}  // namespace
}  // namespace zv::usagelens
