#include "controlpanel/qt/program_list_window.h"

#include "common/data_folder.h"
#include "controlpanel/shortcut_scan.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "testsupport/private_root.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"
#include "ui/qt/qt_text.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"
#include "ui/testsupport/recording_help_opener.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

using zv::Utf8ToUtf16;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

QStringList Rows(QTreeWidget& list) {
  QStringList rows;
  for (int i = 0; i < list.topLevelItemCount(); ++i) rows << list.topLevelItem(i)->text(0);
  return rows;
}

// Calls `step` every 20 ms from the event loop until it returns true.
void Every20ms(QObject& owner, std::function<bool()> step) {
  auto* timer = new QTimer(&owner);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start(20);
}

// The dialog over a private Start menu and data folder: it lists the entries that lead to programs, shows the
// accelerated one from application.ini, takes a program dropped from the other list, says so when the file
// cannot be written and stays open, and then saves the list with the line it could not show.
TEST(ProgramListWindow, MovesAProgramAndSavesItWithTheLinesItCouldNotShow) {
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zvtest::PrivateRoot root;
  ASSERT_TRUE(zv::CreateDataFolder());
  const zvtest::TempDir xdg("xdg");
  for (const char* folder : {"bin", "home", "home/applications", "system", "system/applications"})
    ASSERT_EQ(::mkdir((xdg / folder).c_str(), 0755), 0);
  zvtest::ScopedEnv home("XDG_DATA_HOME", xdg / "home");
  zvtest::ScopedEnv system("XDG_DATA_DIRS", xdg / "system");
  for (const char* program : {"editor", "viewer", "zhuk", "remover"}) {
    std::ofstream(xdg / "bin/" + program) << "";
    ASSERT_EQ(::chmod((xdg / "bin/" + program).c_str(), 0755), 0);
  }
  const auto entry = [&](const std::string& file, const std::string& keys) {
    std::ofstream(xdg / file) << "[Desktop Entry]\nType=Application\n" + keys;
  };
  entry("system/applications/editor.desktop", "Name=Text Editor\nExec=editor %F\nIcon=accessories-text-editor\n");
  entry("system/applications/viewer.desktop", "Name=Picture Viewer\nExec=viewer %U\nIcon=image-viewer\n");
  entry("home/applications/zhuk.desktop", "Name=Жук\nExec=zhuk\nIcon=zhuk\n");
  entry("home/applications/remover.desktop", "Name=Uninstall Everything\nExec=remover\nIcon=remover\n");
  entry("home/applications/missing.desktop", "Name=Gone\nExec=gone\n");
  const std::string ini = zv::DataFilePath("application.ini");
  std::ofstream(ini) << "1 " + Upper(xdg / "bin/viewer") + "\n7 E:\\REMOVABLE\\GAME.EXE\n";

  zv::DataFolderApplicationList file;
  zv::BadShortcutList bad(zv::DataFilePath("badlnk.dat"));
  zvtest::RecordingHelpOpener help;
  const zv::ProgramResolveContext context{{{Utf8ToUtf16(xdg / "bin")}}, zv::ApplicationFolders(), &bad};
  QWidget main;
  main.resize(700, 500);
  zv::AppSearchWindow search(&main);
  search.show();
  zv::ProgramListWindow window(&main, &search);
  auto& found = *window.findChild<QTreeWidget*>(QString::number(zv::IDC_PROGRAMS_FOUND));
  auto& accelerated = *window.findChild<QTreeWidget*>(QString::number(zv::IDC_PROGRAMS_ACCELERATED));
  auto& save = *window.findChild<QPushButton*>(QString::number(zv::IDC_PROGRAMS_SAVE));

  QString boxText;
  bool stillOpenAfterFailure = false;
  Every20ms(window, [&] {
    if (!window.Presenter() || search.isVisible()) return false;
    EXPECT_EQ(Rows(found), (QStringList{"Text Editor", "Жук"}));
    EXPECT_EQ(Rows(accelerated), QStringList{"Picture Viewer"});
    zvtest::SaveScreenshot(window, "controlpanel", "priorities", "opened");

    // The editor dragged from the found list and dropped on the accelerated one: the drag's URLs, as the
    // found list's drag carries them, delivered to the accelerated list.
    QList<QUrl> urls;
    for (const auto& source : window.Presenter()->List(zv::ProgramListSide::Found).DragSources({0}))
      urls << QUrl::fromLocalFile(zv::ui::ToQString(source));
    EXPECT_TRUE(static_cast<zv::ProgramListWidget&>(accelerated).DropUrls(urls));
    EXPECT_EQ(Rows(accelerated), (QStringList{"Text Editor", "Picture Viewer"}));
    EXPECT_EQ(Rows(found), QStringList{"Жук"});
    zvtest::SaveScreenshot(window, "controlpanel", "priorities", "moved");

    // A folder where the file should be: the save fails, says why, and the dialog stays.
    std::remove(ini.c_str());
    EXPECT_EQ(::mkdir(ini.c_str(), 0755), 0);
    zvtest::AnswerNextModal([&](QWidget& box) {
      boxText = static_cast<QMessageBox&>(box).text();
      zvtest::SaveScreenshot(box, "controlpanel", "priorities", "save-failed");
      static_cast<QMessageBox&>(box).accept();
    });
    QTest::mouseClick(&save, Qt::LeftButton);
    stillOpenAfterFailure = window.isVisible();
    EXPECT_EQ(::rmdir(ini.c_str()), 0);
    QTest::mouseClick(&save, Qt::LeftButton);
    return true;
  });
  EXPECT_EQ(window.Run({file, bad,
                        [&context](std::u16string_view path, zv::ResolvedProgram* out) {
                          return zv::ResolveProgram(path, context, out);
                        },
                        zv::ApplicationFolders(), help}),
            1);
  zvtest::SaveScreenshot(search, "controlpanel", "priorities", "search-window");

  EXPECT_TRUE(stillOpenAfterFailure);
  EXPECT_TRUE(boxText.contains(QString::fromStdString(ini))) << boxText.toStdString();
  EXPECT_TRUE(boxText.contains("access denied")) << boxText.toStdString();
  EXPECT_EQ(FileText(ini), "1000 " + Upper(xdg / "bin/editor") + "\n1 " + Upper(xdg / "bin/viewer") +
                               "\n7 E:\\REMOVABLE\\GAME.EXE\n");
  // The entry that leads nowhere is remembered for the next run.
  EXPECT_TRUE(zv::BadShortcutList(zv::DataFilePath("badlnk.dat"))
                  .IsBadShortcut(Utf8ToUtf16(xdg / "home/applications/missing.desktop")));
}

}  // namespace
