// The statistics viewer's window on the statistics the real service wrote from reads through the real daemon:
// a program that runs from the source volume reads its files; the viewer lists it by name with its cached
// share, lists its files with the ones the cache holds, and a priority set in the viewer reaches
// application.ini and the service's next scoring.
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "service/sqlite_database.h"
#include "tests/e2e/reader_world.h"
#include "testsupport/file_text.h"
#include "testsupport/program_stand_in.h"
#include "ui/testsupport/qt/screenshot.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/qt/frame_window.h"
#include "viewers/usagelens/cached_files.h"
#include "viewers/usagelens/stat_database_reader.h"
#include "viewers/usagelens/usagelens_ids.h"
#include "viewers/usagelens/usagelens_view.h"

namespace zvtest {
namespace {

class UsagelensBesideService : public ReaderBesideService {
 protected:
  std::unique_ptr<zv::viewers::FrameWindow> OpenViewer(std::vector<std::u16string> arguments) {
    auto window = std::make_unique<zv::viewers::FrameWindow>(
        zv::viewers::SharedAccelerators(zv::viewers::ID_EDIT_SELECT_ALL), zv::viewers::ID_EDIT_SELECT_ALL);
    window->Create(std::make_unique<zv::usagelens::CUsagelensView>(
        zv::usagelens::UsagelensPorts{window->Frame(), statistics, cached, window->Poster(), std::move(arguments),
                                      zv::DataFilePath("application.ini"), "/opt/Usagelens"}));
    window->resize(900, 300);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  static int RowOf(QAbstractItemModel& model, const QString& path) {
    for (int row = 0; row < model.rowCount(); ++row)
      if (model.index(row, 3).data().toString() == path) return row;
    return -1;
  }

  ProgramStandIn program{zv::BuiltInResourceText(), "Usagelens"};
  zv::usagelens::StatDatabaseOpener statistics;
  zv::usagelens::CachedFiles cached{zv::usagelens::ReadCachedNamesFromDriver};
};

TEST_F(UsagelensBesideService, ShowsTheReadingProgramItsFilesAndTakesItsPriority) {
  ASSERT_NO_FATAL_FAILURE(ChargeTheReader());
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));

  {
    auto window = OpenViewer({});
    QAbstractItemModel& model = *window->ListWidget().model();
    const int row = RowOf(model, kReaderPath);
    ASSERT_GE(row, 0) << "rows: " << model.rowCount();
    EXPECT_EQ(model.index(row, 0).data().toString(), "READER");
    QTRY_VERIFY_WITH_TIMEOUT(model.index(row, 2).data().toString() != "???%", 60000);
    const QString share = model.index(row, 2).data().toString();
    EXPECT_TRUE(share.endsWith('%')) << share.toStdString();
    EXPECT_NE(share, "0%") << "its files were built into the cache";
    SaveScreenshot(*window, "usagelens", "main", "whole-system");

    // High priority for it: application.ini names it, and the next scoring gives it that weight.
    window->Frame().List().SetSelected(row, true);
    window->Frame().OnCommand(zv::usagelens::ID_PRIORITY_HIGH);
    EXPECT_EQ(FileText(zv::DataFilePath("application.ini")), std::string("1000 ") + kReaderPath + "\n");
    EXPECT_EQ(model.index(row, 1).data().toString(), "1000");
  }
  ASSERT_TRUE(BuildNow());
  EXPECT_EQ(ApplicationWeight("READER"), 1000);

  // Its files, each named with whether the cache holds it.
  auto files = OpenViewer({u"/application" + zv::Utf8ToUtf16(kReaderPath)});
  EXPECT_EQ(files->windowTitle(), QString("Zenvaro Statistics Viewer - [Files for application ") + kReaderPath + "]");
  QAbstractItemModel& model = *files->ListWidget().model();
  QStringList names;
  QStringList cachedTexts;
  for (int row = 0; row < model.rowCount(); ++row) {
    names << model.index(row, 0).data().toString();
    cachedTexts << model.index(row, 2).data().toString();
  }
  for (const auto& [name, bytes] : sourceFiles)
    EXPECT_TRUE(names.contains(QString::fromStdString(name.substr(name.rfind('/') + 1)).toUpper())) << name;
  EXPECT_TRUE(cachedTexts.contains("Yes"));
  SaveScreenshot(*files, "usagelens", "main", "whole-system-files");
}

}  // namespace
}  // namespace zvtest
