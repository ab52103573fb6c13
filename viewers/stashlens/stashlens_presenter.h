// The cache content viewer's list: one row per entry of one cache file, and the commands that check the file,
// copy data out of it, mark entries for deletion, empty it and add exclude rules. Commands that read cache data
// or write the file run while caching is stopped on the driver, and caching is on again when they return.
#pragma once

#include "controlpanel/alloc_dlg.h"
#include "ui/file_dialogs.h"
#include "viewers/frame/viewer_frame.h"
#include "viewers/stashlens/cache_rows.h"
#include "viewers/stashlens/stashlens_view.h"

#include <functional>
#include <string>
#include <vector>

namespace zv {

class CStashlensView final : public viewers::ListViewHandler {
 public:
  struct Ports {
    viewers::ViewerFrame& Frame;
    ui::FileDialogPort& Files;
    CachingSwitch& Caching;
    ExcludeDialogPort& Exclude;
    ProgramStarter& Programs;
    std::function<void(const std::u16string& line)> Print;  // the standard output
  };

  CStashlensView(std::u16string cachePath, Ports ports);

  // Fills the list from the cache file.
  void OnCreate() override;
  void OnColumnClick(int column) override;
  void OnDoubleClick(int row) override;
  void OnKeyDown(int) override {}
  void OnContextMenu(ui::Point screen) override;
  bool OnCommand(UINT command) override;

 private:
  void VerifyContent();
  void CompareWithSources();
  void CheckTables();
  void SaveContent();
  void CompareWithCacheFile();
  void MarkForDeletion();
  void EmptyCacheFile();
  void ExcludeSelected(bool byMask);

  const CacheRow& Record(int row) const;
  void SetStatus(int row, const std::u16string& text);
  void PrintOpenFailure();

  std::u16string m_cachePath;
  Ports m_ports;
  viewers::ListModel& m_list;
  std::vector<CacheRow> m_records;  // in table order; each row's item data is its record's index
};

}  // namespace zv
