// The exclude list as the control panel saves it, read by the service beside the daemon: an excluded file and
// the files of an excluded folder are never copied into the cache, the others are.
#include <functional>
#include <string>

#include "controlpanel/exclude_list_dlg.h"
#include "controlpanel/exclude_list_file.h"
#include "controlpanel/tests/exclude_list_fakes.h"
#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"
#include "tests/e2e/service_world.h"

namespace zvtest {
namespace {

class ExcludeListBesideService : public ServiceBesideZenvar {
 protected:
  // The service's first builds after the reads: each source file is in the cache unless `excluded` says so.
  void ExpectOnlyTheExcludedOutOfTheCache(const std::function<bool(const std::string& name)>& excluded) {
    ASSERT_EQ(Service({"-install"}), 0);
    ASSERT_EQ(Service({"-start"}), 0);
    ASSERT_TRUE(ReadUntilStored()) << "the journal did not reach the statistics database";
    ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));

    for (const auto& [name, bytes] : sourceFiles) {
      const ULONGLONG before = Stat().CacheReads;
      EXPECT_TRUE(ReadAll(sourceView + "/" + name, true) == bytes) << name;
      if (excluded(name)) {
        EXPECT_EQ(ULONGLONG{Stat().CacheReads}, before) << name << " was copied into the cache";
      } else {
        EXPECT_GT(ULONGLONG{Stat().CacheReads}, before) << name << " was not copied into the cache";
      }
    }
  }
};

TEST_F(ExcludeListBesideService, ExcludeEntriesSavedByTheControlPanelKeepTheirFilesOutOfTheBuild) {
  zv::DataFolderExcludeList excludeList;
  ASSERT_TRUE(excludeList.Rewrite(u"readme.txt\nS:\\apps\\*\n"));
  ExpectOnlyTheExcludedOutOfTheCache(
      [](const std::string& name) { return name == "readme.txt" || name.rfind("apps/", 0) == 0; });
}

// The folder as the picker returns it, a Linux path in the volume's view: the dialog keeps it by its drive path,
// which the service matches.
TEST_F(ExcludeListBesideService, AFolderPickedInTheDialogKeepsItsFilesOutOfTheBuild) {
  RecordingExcludeView view;
  zv::DataFolderExcludeList file;
  NameIcons icons;
  AnsweringPicker picker;
  picker.answers = {zv::Utf8ToUtf16(sourceView + "/apps")};
  zv::CExcludeListDlg dialog({view, view, file, icons, picker, ExcludeString, [](const std::u16string& folder) {
                                return zv::win32::DrivePathOf(zv::Utf16ToUtf8(folder));
                              }});
  dialog.OnInitDialog();
  dialog.OnAddFolder();
  EXPECT_EQ(view.Texts(), std::vector<std::u16string>{u"S:\\apps"});
  dialog.OnOk();
  ASSERT_EQ(view.ended, std::vector<int>{zv::IDC_EXCLUDE_OK});
  ExpectOnlyTheExcludedOutOfTheCache([](const std::string& name) { return name.rfind("apps/", 0) == 0; });
}

}  // namespace
}  // namespace zvtest
