// The folder, file and summary rows of the statistics, held in memory between journal batches so that a record
// costs no lookup in the file. The rows are only as good as the stamp they were loaded under: any write the
// journal ingest did not make (a cleanup on this connection, any change by another connection) empties them.
#pragma once

#include "platform/base/win_types.h"
#include "service/stat_flat_rows.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

class CppSQLite3DB;

namespace zv {

// The fields of a files row as the ingest reads them.
struct StatFileRow {
  std::int32_t Iid = 0;
  ULONG FileSize = 0;
  std::int32_t NumWrites = 0;
  ULONG LoadOrder = 0;
  ULONGLONG FileDate = 0;
  ULONGLONG FileId = 0;
};

// The fields of a summary row as the ingest reads them.
struct StatSummaryRow {
  std::int32_t Iid = 0;
  std::int64_t NumReads = 0;
  std::int64_t ReadBytes = 0;
  std::int32_t Iteration = 0;
};

class StatRowCache {
 public:
  // Loads every row when nothing is held or the database changed behind the rows held. Inside the batch's
  // transaction, so that no other connection writes between the check and the batch.
  void Refresh(CppSQLite3DB& db);
  // After a committed batch: what the batch wrote is what the rows now hold.
  void Stamp(CppSQLite3DB& db);
  void Clear();

  // Null when there is no such row. The first row of a key wins, as the indexed lookups find it. A row found
  // or added is good until the next Add of its kind: an Add may move the rows.
  std::int32_t* Folder(std::string_view path);
  StatFileRow* File(std::int32_t folder, std::string_view name);
  StatSummaryRow* Summary(std::int32_t file, std::int32_t application);

  void AddFolder(std::string_view path, std::int32_t iid) { m_folders.Add(0, path, iid); }
  StatFileRow* AddFile(std::int32_t folder, std::string_view name, const StatFileRow& row) {
    return m_files.Add(folder, name, row);
  }
  // A row the batch inserted.
  void AddSummary(std::int32_t file, std::int32_t application, const StatSummaryRow& row) {
    m_summaries.Add(SummaryKey(file, application), row);
    ++m_summaryCounts[application];
  }
  // Summary rows of the application, every row of the table counted, as a join on apid finds them.
  std::int64_t SummaryCount(std::int64_t application) const;

 private:
  struct Stamped {
    std::int64_t totalChanges = 0;
    std::int32_t dataVersion = 0;
    bool operator==(const Stamped&) const = default;
  };
  static Stamped Read(CppSQLite3DB& db);
  static std::uint64_t SummaryKey(std::int32_t file, std::int32_t application);
  void Load(CppSQLite3DB& db);

  bool m_loaded = false;
  Stamped m_stamp;
  FlatRowsByText<std::int32_t> m_folders;  // the number is always 0
  FlatRowsByText<StatFileRow> m_files;     // by folder id and name
  FlatRowsByNumber<StatSummaryRow> m_summaries;
  std::unordered_map<std::int64_t, std::int64_t> m_summaryCounts;
};

}  // namespace zv
