// The statistics viewer on the statistics the real service wrote from reads through the real daemon: a
// program that runs from the source volume reads its files; the viewer lists it by name with its cached share,
// lists its files with the ones the cache holds, and a priority set in the viewer reaches application.ini and
// the service's next scoring.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "platform/base/utf.h"
#include "service/sqlite_database.h"
#include "tests/e2e/service_world.h"
#include "platform/win32/builtin_resources.h"
#include "testsupport/file_text.h"
#include "testsupport/program_stand_in.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/testsupport/recording_frame.h"
#include "viewers/usagelens/cached_files.h"
#include "viewers/usagelens/stat_database_reader.h"
#include "viewers/usagelens/tests/statistics_tables.h"
#include "viewers/usagelens/usagelens_ids.h"
#include "viewers/usagelens/usagelens_view.h"

namespace zvtest {
namespace {

constexpr char kReaderPath[] = "S:\\TOOLS\\READER";

class UsagelensBesideService : public ServiceBesideZenvar {
 protected:
  // The reading program, copied onto S: and run from there, reading every source file through the view.
  std::unique_ptr<ChildProcess> StartReader() {
    std::filesystem::create_directories(sourceDir + "/tools");
    const std::string program = sourceDir + "/tools/reader";
    std::filesystem::copy_file(ZV_READING_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    std::vector<std::string> files;
    for (const auto& [name, bytes] : sourceFiles) files.push_back(sourceView + "/" + name);
    auto reader = std::make_unique<ChildProcess>(program, files);
    EXPECT_TRUE(reader->started());
    return reader;
  }

  static std::int64_t ApplicationWeight(const std::string& name) {
    CppSQLite3DB db;
    db.open(zv::DataFilePath("filestat.dat").c_str(), true);
    CppSQLite3Query q = db.execQuery(("select weight from applications where name = '" + name + "';").c_str());
    return q.eof() ? -1 : q.getInt64Field(0);
  }

  // Builds until the running reader is charged with every source file: the service names a program while it
  // runs, when the pass collects the journal.
  bool BuildUntilTheReaderIsCharged() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      const LONGLONG start = Stat().BusyTime;
      if (!WaitUntil([&] { return Stat().BusyTime - start >= kBusyTime; }) || !BuildNow()) return false;
      const std::vector<std::string> programs = ReadingPrograms();
      if (std::find(programs.begin(), programs.end(), "READER") != programs.end() && AllSourceFilesStored())
        return true;
    }
    return false;
  }

  zv::viewers::ListModel& List() { return frame.frame.List(); }

  ProgramStandIn program{zv::BuiltInResourceText(), "Usagelens"};
  zvtest::RecordingFrame frame{zv::viewers::SharedAccelerators(zv::viewers::ID_EDIT_SELECT_ALL),
                               zv::viewers::ID_EDIT_SELECT_ALL};
  zvtest::QueuedPoster poster;
  zv::usagelens::StatDatabaseOpener statistics;
};

TEST_F(UsagelensBesideService, ShowsTheReadingProgramItsFilesAndTakesItsPriority) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  std::unique_ptr<ChildProcess> reader = StartReader();
  ASSERT_TRUE(BuildUntilTheReaderIsCharged()) << ::testing::PrintToString(ReadingPrograms());
  reader.reset();
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));

  const std::string prioritiesPath = zv::DataFilePath("application.ini");
  zv::usagelens::CachedFiles cached(zv::usagelens::ReadCachedNamesFromDriver);
  {
    zv::usagelens::CUsagelensView view(zv::usagelens::UsagelensPorts{
        frame.frame, statistics, cached, poster, {}, prioritiesPath, "/opt/Usagelens"});
    frame.frame.SetListView(&view);
    frame.frame.Create();
    ASSERT_TRUE(frame.messages.shown.empty());
    view.WaitForWorker();
    poster.RunAll();
    const int row = [&] {
      for (int r = 0; r < List().RowCount(); ++r)
        if (List().Text(r, 3) == zv::Utf8ToUtf16(kReaderPath)) return r;
      return -1;
    }();
    ASSERT_GE(row, 0) << zv::Utf16ToUtf8(List().SelectionText());
    EXPECT_EQ(List().Text(row, 0), u"READER");
    const std::u16string share = List().Text(row, 2);
    EXPECT_NE(share, u"0%") << "its files were built into the cache";
    EXPECT_EQ(share.back(), u'%');
    EXPECT_NE(share, u"???%");

    // High priority for it: application.ini names it, and the next scoring gives it that weight.
    List().SetSelected(row, true);
    frame.frame.OnCommand(zv::usagelens::ID_PRIORITY_HIGH);
    EXPECT_EQ(FileText(prioritiesPath), std::string("1000 ") + kReaderPath + "\n");
    EXPECT_EQ(List().Text(row, 1), u"1000");
    frame.frame.Destroy();
  }
  ASSERT_TRUE(BuildNow());
  EXPECT_EQ(ApplicationWeight("READER"), 1000);

  // Its files, each named with whether the cache holds it.
  zvtest::RecordingFrame files(zv::viewers::SharedAccelerators(zv::viewers::ID_EDIT_SELECT_ALL),
                               zv::viewers::ID_EDIT_SELECT_ALL);
  zv::usagelens::CUsagelensView filesView(zv::usagelens::UsagelensPorts{
      files.frame, statistics, cached, poster, {u"/application" + zv::Utf8ToUtf16(kReaderPath)}, prioritiesPath,
      "/opt/Usagelens"});
  files.frame.SetListView(&filesView);
  files.frame.Create();
  std::vector<std::u16string> names = ListColumnTexts(files.frame.List(), 0);
  for (const auto& [name, bytes] : sourceFiles) {
    std::string upper = name.substr(name.rfind('/') + 1);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_NE(std::find(names.begin(), names.end(), zv::Utf8ToUtf16(upper)), names.end()) << upper;
  }
  const std::vector<std::u16string> cachedColumn = ListColumnTexts(files.frame.List(), 2);
  EXPECT_NE(std::find(cachedColumn.begin(), cachedColumn.end(), u"Yes"), cachedColumn.end());
  EXPECT_EQ(files.view.Title(), u"Zenvaro Statistics Viewer - [Files for application S:\\TOOLS\\READER]");
  files.frame.Destroy();
}

}  // namespace
}  // namespace zvtest
