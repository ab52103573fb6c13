// The cache content viewer's list: one row per entry of one cache file, and the commands that check the file,
// copy data out of it, mark entries for deletion, empty it and add exclude rules. Commands that read cache data
// or write the file run while caching is stopped on the driver, and caching is on again when they return.
#pragma once

#include "controlpanel/alloc_dlg.h"
#include "ui/file_dialogs.h"
#include "ui/message_box.h"
#include "viewers/stashlens/cache_rows.h"
#include "viewers/stashlens/stashlens_view.h"

#include <functional>
#include <string>
#include <vector>

namespace zv {

class CStashlensView {
 public:
  struct Ports {
    StashlensList& List;
    ui::MessageBoxPort& Messages;
    ui::FileDialogPort& Files;
    CachingSwitch& Caching;
    ExcludeDialogPort& Exclude;
    ProgramStarter& Programs;
    std::function<std::u16string(unsigned id)> LoadString;
    std::function<void(const std::u16string& line)> Print;  // the standard output
  };

  CStashlensView(std::u16string cachePath, Ports ports);

  // Fills the list from the cache file.
  void OnCreate();
  void OnColumnClick(int column);
  // `row` < 0: no row was hit.
  void OnDoubleClick(int row);
  // True when the command is the view's.
  bool OnCommand(unsigned id);

  const std::vector<CacheRow>& Rows() const { return m_rows; }

 private:
  void VerifyContent();
  void CompareWithSources();
  void CheckTables();
  void SaveContent();
  void CompareWithCacheFile();
  void MarkForDeletion();
  void EmptyCacheFile();
  void ExcludeSelected(bool byMask);

  void SetStatus(std::size_t row, const std::u16string& text);
  void PrintOpenFailure();
  void ShowMessage(unsigned textId, ui::MessageIcon icon);

  std::u16string m_cachePath;
  Ports m_ports;
  std::vector<CacheRow> m_rows;  // in list order
  int m_sortColumn = -1;
  int m_sortDirection = 1;
};

}  // namespace zv
