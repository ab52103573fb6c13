// The statistics database as tables of the test's choice, and a poster whose work the test runs.
#pragma once

#include "ui/ui_thread.h"
#include "viewers/usagelens/statistics_reader.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "ui/testsupport/queued_poster.h"

namespace zvtest {

// The number in a row changes meaning with its table: a priority for an application, a weight for
// a file or a reader. Paths are looked up exactly as written, so a leading blank already makes
// another key.
struct StatisticsTables {
  std::vector<zv::usagelens::StatRow> applications;
  std::map<std::u16string, std::vector<zv::usagelens::StatRow>> filesOf;    // application -> its files
  std::map<std::u16string, std::vector<zv::usagelens::StatRow>> readersOf;  // file -> its readers
  // Read at each lock attempt, so a test can set it after the view has opened its reader.
  bool busy = false;
};

class TableStatistics final : public zv::usagelens::StatisticsReader {
 public:
  explicit TableStatistics(const StatisticsTables& tables) : m_tables(tables) {}
  void QueryAllApplications(std::vector<zv::usagelens::StatRow>& rows) override {
    rows.insert(rows.end(), m_tables.applications.begin(), m_tables.applications.end());
  }
  void QueryApplicationFiles(const std::u16string& application, std::vector<zv::usagelens::StatRow>& rows) override {
    Append(m_tables.filesOf, application, rows);
  }
  void QueryFileReaders(const std::u16string& file, std::vector<zv::usagelens::StatRow>& rows) override {
    Append(m_tables.readersOf, file, rows);
  }
  bool LockWithinMoment() override { return !m_tables.busy; }

 private:
  // Adds to what the rows already hold. A key the table lacks adds nothing, so an unknown
  // application looks the same as one that read no files.
  static void Append(const std::map<std::u16string, std::vector<zv::usagelens::StatRow>>& table,
                     const std::u16string& key, std::vector<zv::usagelens::StatRow>& rows) {
    if (auto found = table.find(key); found != table.end())
      rows.insert(rows.end(), found->second.begin(), found->second.end());
  }
  // A reference, not a copy: what a test changes after Open is seen by the next query. The opener
  // that owns the tables must therefore outlive its readers.
  const StatisticsTables& m_tables;
};

class TableStatisticsOpener final : public zv::usagelens::StatisticsOpener {
 public:
  std::unique_ptr<zv::usagelens::StatisticsReader> Open() override {
    // Counted before the check, so failed attempts count too.
    ++opens;
    if (!openable) return nullptr;
    return std::make_unique<TableStatistics>(tables);
  }
  StatisticsTables tables;
  bool openable = true;
  int opens = 0;
};

}  // namespace zvtest
