/*
 * Drives the exclude-list dialog by calling its handlers as the controls would, with a recording
 * view, a picker with prepared answers and a file in memory. Opening fills the view from the file;
 * adding, editing and removing change only the view's items; OK writes those items in order and
 * ends the dialog with 1, while Cancel writes nothing and ends it with 2. The last two tests put
 * the data folder's real exclude.ini behind the same dialog to check the save on disk.
 */
#include "controlpanel/exclude_list_dlg.h"

#include "common/data_folder.h"
#include "common/text_file.h"
#include "controlpanel/exclude_list_file.h"
#include "controlpanel/tests/exclude_list_fakes.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Lines = std::vector<std::u16string>;
using zvtest::RecordingExcludeView;

// Members are built in the order they are declared, so dialog has to stay last: its constructor is
// handed the others. The one view serves as its first two arguments.
struct ExcludeWorld {
  ExcludeWorld() : dialog({view, view, file, icons, picker, zvtest::ExcludeString, zvtest::VolumeDrivePath}) {}
  RecordingExcludeView view;
  zvtest::MemoryExcludeFile file;
  zvtest::NameIcons icons;
  zvtest::AnsweringPicker picker;
  zv::CExcludeListDlg dialog;
};

TEST(ExcludeListDlg, OpensWithEachLineOnceInFileOrderWithItsIcon) {
  // A nullopt for lines is a file that cannot be read, which opens as an empty list. Repeats are
  // matched with regard to case, so /data/Video stays beside /data/video.
  struct Case {
    const char* name;
    std::optional<Lines> lines;
    Lines shown;
    std::vector<std::optional<int>> icons;
  } cases[] = {
      {"unreadable file", std::nullopt, {}, {}},
      {"duplicates", Lines{u"*.mp3", u"/data/video", u"*.mp3", u"/data/Video"},
       Lines{u"*.mp3", u"/data/video", u"/data/Video"}, {2, 1, 1}},
      {"no icon of any kind", Lines{u"*", u"C"}, Lines{u"*", u"C"}, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExcludeWorld world;
    world.file.lines = c.lines;
    world.dialog.OnInitDialog();
    EXPECT_EQ(world.view.Texts(), c.shown);
    for (size_t i = 0; i < c.icons.size(); ++i) EXPECT_EQ(world.view.items[i].icon, c.icons[i]) << i;
    EXPECT_EQ(world.view.centred, 1);
    EXPECT_EQ(world.view.columnSized, 1);
  }
}

// A chosen folder is kept by its drive path, the name the service matches; one on no volume is refused.
TEST(ExcludeListDlg, AddsFoldersByTheirDrivePathsEvenTwiceAndRefusesOnesOnNoVolume) {
  ExcludeWorld world;
  world.file.lines = Lines{u"*.tmp"};
  world.dialog.OnInitDialog();
  // One answer for each of the five calls: taken, cancelled, refused, taken again, refused.
  // /volume/x only shares its first letters with /vol, so the volume must be matched by whole path
  // parts. Repeats are dropped on opening, but not here.
  world.picker.answers = {u"/vol/Music", std::nullopt, u"/usr/share/doc", u"/vol/Music", u"/volume/x"};
  for (int i = 0; i < 5; ++i) world.dialog.OnAddFolder();
  EXPECT_EQ(world.view.Texts(), (Lines{u"*.tmp", u"V:\\Music", u"V:\\Music"}));
  EXPECT_EQ(world.view.items[1].icon, 1);  // the icon of the folder chosen
  // The picker was shown all five times; the cancelled one leaves neither an item nor a message.
  EXPECT_EQ(world.picker.titles, Lines(5, u"Select location to exclude:"));
  ASSERT_EQ(world.view.messages.size(), 2u);
  EXPECT_EQ(world.view.messages[0].text, u"/usr/share/doc is on no volume.");
  EXPECT_EQ(world.view.messages[1].text, u"/volume/x is on no volume.");
  EXPECT_EQ(world.view.messages[0].caption, zv::ui::kControlPanelCaption);
  EXPECT_TRUE(world.view.ended.empty());
  world.dialog.OnOk();
  EXPECT_EQ(world.file.written, u"*.tmp\nV:\\Music\nV:\\Music\n");
  EXPECT_EQ(world.view.ended, std::vector<int>{1});
}

// A new mask starts as the placeholder in edit; what the edit ends with decides whether it stays.
TEST(ExcludeListDlg, NewMaskStaysOnlyWhenSomethingWasTyped) {
  // The new item goes when the edit is cancelled, ends empty or ends with the placeholder. Its
  // first six characters alone still count as nothing typed.
  struct Case {
    const char* name;
    std::optional<std::u16string> edited;  // nullopt: edit cancelled
    Lines kept;
  } cases[] = {
      {"typed", u"*.mp3", Lines{u"/a", u"*.mp3"}},
      {"emptied", u"", Lines{u"/a"}},
      {"confirmed unchanged", u"<<enter file mask>>", Lines{u"/a"}},
      {"placeholder start kept", u"<<ente", Lines{u"/a"}},
      {"cancelled", std::nullopt, Lines{u"/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExcludeWorld world;
    world.file.lines = Lines{u"/a"};
    world.dialog.OnInitDialog();
    world.dialog.OnAddMask();
    ASSERT_EQ(world.view.editing, std::vector<int>{1});
    EXPECT_EQ(world.view.items[1].text, u"<<enter file mask>>");
    EXPECT_EQ(world.view.items[1].icon, std::nullopt);
    EXPECT_EQ(world.view.focused, 1);
    // The view only records that an edit began, so the test reports its end, as the control would.
    world.dialog.OnEndLabelEdit(1, c.edited);
    EXPECT_EQ(world.view.Texts(), c.kept);
    if (c.kept.size() == 2) {
      EXPECT_EQ(world.view.items[1].icon, 2);  // the icon of its file type
    }
  }
}

TEST(ExcludeListDlg, AnExistingEntryCannotBeEditedEmptyAndKeepsItsTextOnCancel) {
  ExcludeWorld world;
  world.file.lines = Lines{u"/a", u"/b"};
  world.dialog.OnInitDialog();
  world.dialog.OnEndLabelEdit(0, std::nullopt);
  // Emptying an existing entry removes it: /b goes, and index 0 is the only one left.
  world.dialog.OnEndLabelEdit(1, u"");
  EXPECT_EQ(world.view.Texts(), Lines{u"/a"});
  world.dialog.OnEndLabelEdit(0, u"/c");
  EXPECT_EQ(world.view.Texts(), Lines{u"/c"});
  EXPECT_EQ(world.view.items[0].icon, 1);  // no icon of its kind: the image stays
}

TEST(ExcludeListDlg, RemovesEverySelectedItemAndSavesTheRestInListOrder) {
  ExcludeWorld world;
  world.file.lines = Lines{u"z", u"a", u"m", u"b", u"y"};
  world.dialog.OnInitDialog();
  // Removing item 0 first would move m to index 1 and y to 3, so these indices cannot be used
  // front to back as they stand.
  world.view.selected = {0, 2, 4};
  world.dialog.OnRemoveSelected();
  EXPECT_EQ(world.view.Texts(), (Lines{u"a", u"b"}));
  world.dialog.OnOk();
  EXPECT_EQ(world.file.written, u"a\nb\n");
}

TEST(ExcludeListDlg, CancelAndOtherNotificationsWriteNothing) {
  ExcludeWorld world;
  world.file.lines = Lines{u"a"};
  world.dialog.OnInitDialog();
  world.dialog.OnAddFolder();
  // With a notification code of 1 neither handler may close the dialog; the calls without an
  // argument are the ones that do.
  world.dialog.OnOk(1);
  world.dialog.OnCancel(1);
  EXPECT_TRUE(world.view.ended.empty());
  world.view.selected = {0};
  world.dialog.OnRemoveSelected();
  world.dialog.OnCancel();
  // The removal changed only the view, so cancelling leaves the file unwritten.
  EXPECT_EQ(world.file.written, std::nullopt);
  EXPECT_EQ(world.view.ended, std::vector<int>{2});
}

TEST(ExcludeListDlg, AnUnwritableFileIsToldAndTheDialogStaysOpen) {
  ExcludeWorld world;
  world.file.lines = Lines{u"a"};
  world.file.writable = false;
  world.dialog.OnInitDialog();
  world.dialog.OnOk();
  EXPECT_TRUE(world.view.ended.empty());
  ASSERT_EQ(world.view.messages.size(), 1u);
  EXPECT_EQ(world.view.messages[0].text, u"Could not save to /var/lib/zenvaro/exclude.ini.");
  EXPECT_EQ(world.view.messages[0].caption, zv::ui::kControlPanelCaption);
  EXPECT_EQ(world.view.messages[0].icon, zv::ui::MessageIcon::Error);
  EXPECT_EQ(world.view.Texts(), Lines{u"a"});  // nothing lost: the user may try again
  world.file.writable = true;
  world.dialog.OnOk();
  EXPECT_EQ(world.view.ended, std::vector<int>{1});
}

// A long entry is cut where the file's lines end; the cut never halves a character, and the next entries
// stay as they were.
TEST(ExcludeListDlg, LongEntriesAreCutWithoutHarmToWhatFollows) {
  const std::u16string face = u"\U0001F600";  // two units
  // Entries are cut at 259 UTF-16 units. After 258 letters the face's first half would be unit 259
  // and its second half would be lost, so the whole pair goes. After 257 the pair ends at unit 259
  // and stays, and only the b is dropped.
  struct Case {
    const char* name;
    std::u16string entry;
    std::u16string written;
  } cases[] = {
      {"fits", std::u16string(259, u'a'), std::u16string(259, u'a')},
      {"too long", std::u16string(300, u'a'), std::u16string(259, u'a')},
      {"pair across the cut", std::u16string(258, u'a') + face + u"b", std::u16string(258, u'a')},
      {"pair before the cut", std::u16string(257, u'a') + face + u"b", std::u16string(257, u'a') + face},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExcludeWorld world;
    world.file.lines = Lines{u"first"};
    world.dialog.OnInitDialog();
    // Put straight into the view after opening, so the save alone is what shortens the entry.
    world.view.AppendItem(c.entry, std::nullopt);
    world.view.AppendItem(u"*.mp3", std::nullopt);
    world.dialog.OnOk();
    EXPECT_EQ(world.file.written, u"first\n" + c.written + u"\n*.mp3\n");
  }
}

// The dialog over the data folder's exclude.ini; the picker answers one folder.
struct DataFolderWorld {
  // As in ExcludeWorld, dialog is declared last because it is handed the members above it.
  DataFolderWorld() : dialog({view, view, file, icons, picker, zvtest::ExcludeString, zvtest::VolumeDrivePath}) {
    picker.answers = {u"/vol/Films"};
  }
  RecordingExcludeView view;
  zv::DataFolderExcludeList file;
  zvtest::NameIcons icons;
  zvtest::AnsweringPicker picker;
  zv::CExcludeListDlg dialog;
};

// The real file in the data folder: replaced whole through a temporary file, read back as the service reads it.
TEST(DataFolderExcludeList, SavesThroughATemporaryFileTheServiceReads) {
  zvtest::PrivateRoot root;
  ASSERT_TRUE(zv::CreateDataFolder());
  const std::string path = zv::DataFilePath("exclude.ini");
  {
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before anything reads it.
    std::ofstream(path) << "/old\n*.iso\n";
  }
  // Kept to compare inode and mode after the save. The old file and the temporary one exist at the
  // same time, so their inode numbers cannot be equal by chance; the permission bits have to be
  // carried over to the new file.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  DataFolderWorld world;
  RecordingExcludeView& view = world.view;
  zv::CExcludeListDlg& dialog = world.dialog;
  dialog.OnInitDialog();
  EXPECT_EQ(view.Texts(), (Lines{u"/old", u"*.iso"}));
  dialog.OnAddFolder();
  dialog.OnOk();
  ASSERT_EQ(view.ended, std::vector<int>{1});
  Lines lines;
  ASSERT_TRUE(zv::ReadTextFileLines(path, lines));
  EXPECT_EQ(lines, (Lines{u"/old", u"*.iso", u"V:\\Films"}));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old, never the old one truncated
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}

// Even root cannot put a file where a folder stands: the save fails, says so, and leaves what was there.
TEST(DataFolderExcludeList, APlaceThatCannotBeWrittenIsToldAndLeftAsItWas) {
  zvtest::PrivateRoot root;
  ASSERT_TRUE(zv::CreateDataFolder());
  const std::string path = zv::DataFilePath("exclude.ini");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // The child keeps the folder from being removed as an empty one, and its presence at the end
  // shows that nothing was cleared away to make room for the save.
  ASSERT_EQ(::mkdir((path + "/keep").c_str(), 0755), 0);
  DataFolderWorld world;
  RecordingExcludeView& view = world.view;
  zv::CExcludeListDlg& dialog = world.dialog;
  dialog.OnInitDialog();
  dialog.OnAddFolder();
  dialog.OnOk();
  EXPECT_TRUE(view.ended.empty());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].text.find(u"exclude.ini"), std::u16string::npos);
  struct stat st {};
  EXPECT_EQ(::stat((path + "/keep").c_str(), &st), 0);
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(zv::DataFolderPath()))
    EXPECT_EQ(entry.path().filename().string().rfind("exclude.ini.", 0), std::string::npos) << entry.path();
}

}  // namespace
