// The statistics viewer's list: all applications with their priority and cached share, one application's
// files, the applications that read one file, or the files of a list file, as the command line chooses. A
// double click opens another instance one level deeper; in the applications list the user sets priorities,
// which go to application.ini. A worker fills the applications' cached shares.
#pragma once

#include "ui/ui_thread.h"
#include "viewers/frame/viewer_frame.h"
#include "viewers/usagelens/cached_files.h"
#include "viewers/usagelens/statistics_reader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::usagelens {

struct UsagelensPorts {
  viewers::ViewerFrame& frame;
  StatisticsOpener& statistics;
  CachedFiles& cached;
  ui::UiThreadPoster& poster;
  std::vector<std::u16string> arguments;  // after the program name
  std::string prioritiesPath;             // application.ini
  std::string programPath;                // started again by a double click
};

class CUsagelensView final : public viewers::ListViewHandler {
 public:
  explicit CUsagelensView(UsagelensPorts ports);
  ~CUsagelensView() override;

  void OnCreate() override;
  void OnDestroy() override;
  void OnColumnClick(int column) override;
  void OnDoubleClick(int row) override;
  void OnKeyDown(int key) override;
  void OnContextMenu(ui::Point screen) override;
  bool OnCommand(UINT command) override;

  // F5: the list again, from the command line and the database.
  void Refresh();
  // Waits for the cached-share worker to end (the tests' way to see its results; it posts them).
  void WaitForWorker();

 private:
  struct ShareRow {
    std::uint64_t id;
    std::u16string path;
  };

  bool OpenDatabase();
  void EnsureColumns(bool applications);
  std::uint64_t InsertRow(const std::u16string& path, const std::u16string& value, const std::u16string& cached);
  void FillApplications(const std::optional<std::u16string>& file);
  void FillApplicationFiles(const std::u16string& application);
  void FillListFile(const std::u16string& listFile);
  std::u16string CachedText(const std::u16string& path);
  void StartWorker();
  void StopWorker();
  void UpdateCachedShares(std::vector<ShareRow> rows, std::uint64_t generation);
  void SetPriority(int priority);

  UsagelensPorts m_ports;
  std::unique_ptr<StatisticsReader> m_database;
  bool m_applicationsMode = false;
  std::uint64_t m_nextRowId = 0;
  std::uint64_t m_generation = 0;  // of the rows; a share for older rows is dropped
  std::atomic<bool> m_stop{false};
  std::thread m_worker;
  // Posted work checks it, so none runs on a view that is gone.
  std::shared_ptr<CUsagelensView*> m_alive;
};

}  // namespace zv::usagelens
