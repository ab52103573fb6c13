// The applications-priority dialog beside the real service: the reading program, run from S: and charged with
// its reads, is found through its application entry, moved to the accelerated list and saved; application.ini
// names it as the service does, the service's next scoring gives it the new weight, and the line the dialog
// could not show stays in the file.
#include <sys/stat.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/data_folder.h"
#include "controlpanel/application_list_file.h"
#include "controlpanel/bad_shortcuts.h"
#include "controlpanel/qt/program_list_window.h"
#include "platform/base/utf.h"
#include "tests/e2e/reader_world.h"
#include "testsupport/file_text.h"
#include "testsupport/temp_dir.h"
#include "ui/qt/qt_text.h"
#include "ui/testsupport/qt/screenshot.h"
#include "ui/testsupport/recording_help_opener.h"

namespace zvtest {
namespace {

QStringList Rows(QTreeWidget& list) {
  QStringList rows;
  for (int i = 0; i < list.topLevelItemCount(); ++i) rows << list.topLevelItem(i)->text(0);
  return rows;
}

using PrioritiesBesideService = ReaderBesideService;

TEST_F(PrioritiesBesideService, AProgramMovedToTheAcceleratedListAndSavedTakesItsWeightInTheNextScoring) {
  ASSERT_NO_FATAL_FAILURE(ChargeTheReader());
  ASSERT_EQ(ApplicationWeight("READER"), 10);

  const TempDir xdg("xdg");
  std::filesystem::create_directories(xdg / "applications");
  std::ofstream(xdg / "applications/reader.desktop")
      << "[Desktop Entry]\nType=Application\nName=Reader\nExec=" + ReaderOnTheView() + "\nIcon=reader\n";
  // A program on no volume, which stays in the found list.
  std::ofstream(xdg / "editor") << "";
  ::chmod((xdg / "editor").c_str(), 0755);
  std::ofstream(xdg / "applications/editor.desktop")
      << "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=" + xdg / "editor" + "\nIcon=editor\n";
  const std::string ini = zv::DataFilePath("application.ini");
  std::ofstream(ini) << "7 E:\\REMOVABLE\\GAME.EXE\n";  // a drive that is not there now

  zv::DataFolderApplicationList file;
  zv::BadShortcutList bad(zv::DataFilePath("badlnk.dat"));
  RecordingHelpOpener help;
  const zv::ProgramResolveContext context{{}, {zv::Utf8ToUtf16(xdg / "applications")}, &bad};
  zv::ProgramListWindow window(nullptr, nullptr);
  auto& found = *window.findChild<QTreeWidget*>(QString::number(zv::IDC_PROGRAMS_FOUND));
  auto& accelerated = *window.findChild<QTreeWidget*>(QString::number(zv::IDC_PROGRAMS_ACCELERATED));
  auto& save = *window.findChild<QPushButton*>(QString::number(zv::IDC_PROGRAMS_SAVE));

  // Once the reader is found: the found list's drag, as it carries the reader, dropped on the accelerated list;
  // then Save until the dialog takes it (it does once application.ini is loaded).
  bool dropped = false;
  QStringList foundAfterDrop, acceleratedAfterDrop;
  auto* timer = new QTimer(&window);
  QObject::connect(timer, &QTimer::timeout, timer, [&] {
    if (!window.Presenter()) return;
    if (!dropped) {
      if (Rows(found) != QStringList{"Reader", "Text Editor"}) return;
      QList<QUrl> urls;
      for (const auto& source : window.Presenter()->List(zv::ProgramListSide::Found).DragSources({0}))
        urls << QUrl::fromLocalFile(zv::ui::ToQString(source));
      EXPECT_TRUE(static_cast<zv::ProgramListWidget&>(accelerated).DropUrls(urls));
      dropped = true;
      foundAfterDrop = Rows(found);
      acceleratedAfterDrop = Rows(accelerated);
      SaveScreenshot(window, "controlpanel", "priorities", "whole-system");
      return;
    }
    QTest::mouseClick(&save, Qt::LeftButton);
    if (!window.isVisible()) timer->stop();
  });
  timer->start(20);
  EXPECT_EQ(window.Run({file, bad,
                        [&context](std::u16string_view path, zv::ResolvedProgram* out) {
                          return zv::ResolveProgram(path, context, out);
                        },
                        {zv::Utf8ToUtf16(xdg / "applications")}, help}),
            1);
  EXPECT_EQ(foundAfterDrop, QStringList{"Text Editor"});
  EXPECT_EQ(acceleratedAfterDrop, QStringList{"Reader"});

  EXPECT_EQ(FileText(ini), std::string("1000 ") + kReaderPath + "\n7 E:\\REMOVABLE\\GAME.EXE\n");
  ASSERT_TRUE(BuildNow());
  EXPECT_EQ(ApplicationWeight("READER"), 1000);
}

}  // namespace
}  // namespace zvtest
