// The statistics database at work, against plain SQLite on the same disk in the same run:
//   journal records stored per second by addRecords (files already known, and new files) against a prepared
//   INSERT loop with the same batch size and one transaction per batch;
//   getBestRecords on 100,000 files of 20 applications against one SELECT that scores the same rows.
// Run from a folder on the disk to be measured (the database lies under a private root made there).
#include "common/data_folder.h"
#include "platform/base/utf.h"
#include "service/stat_data_folder.h"
#include "service/stat_database.h"
#include "testsupport/private_root.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100000;
constexpr int kApplications = 20;
constexpr int kFirstApplication = 3;  // 0 to 2 are the schema's own
constexpr int kFolders = 1000;
constexpr int kBatch = 100;  // records of one journal collection
constexpr int kBatches = 200;
constexpr int kScoringRounds = 5;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class NoLock : public zv::IStatLock {
 public:
  void Lock() override {}
  void Unlock() override {}
};

class SteppedClock : public zv::ITickClock {
 public:
  ULONGLONG TickCount64() override { return now; }
  ULONGLONG now = 1000000;
};

class PlainPathNames : public zv::IPathNames {
 public:
  bool GetLongPathName(std::string*) override { return false; }
  bool GetLongPathName(std::u16string*) override { return false; }
  void MakeUpper(std::string* text) override {
    for (char& c : *text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  void MakeUpper(std::u16string* text) override {
    for (char16_t& c : *text) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  }
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  return stmt;
}

void Step(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(stmt);
}

std::string FolderPath(int folder) {
  char text[96];
  std::snprintf(text, sizeof text, "C:\\Program Files\\Vendor%02d\\Product\\lib%03d", folder % kApplications, folder);
  return text;
}

std::string FileName(int file) { return "module" + std::to_string(file) + ".dll"; }

ULONG FileSize(int file) { return 4096u + static_cast<ULONG>(file % 257) * 4096u; }

// The applications that read a file: two of them.
int Reader(int file, int which) {
  return kFirstApplication + (which == 0 ? file % kApplications : (file * 7 + 3) % kApplications);
}

// Folders, files, applications and their summary rows, written straight into the database file.
void Seed(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
  Exec(db, "begin;");
  sqlite3_stmt* folder = Prepare(db, "insert into folders (iid, path) values (?, ?);");
  for (int f = 1; f <= kFolders; ++f) {
    const std::string text = FolderPath(f);
    sqlite3_bind_int(folder, 1, f);
    sqlite3_bind_text(folder, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    Step(db, folder);
  }
  sqlite3_stmt* application =
      Prepare(db, "insert into applications (iid, pid, name, weight) values (?, 0, ?, 10);");
  for (int a = 0; a < kApplications; ++a) {
    const std::string name = "C:\\Program Files\\Vendor" + std::to_string(a) + "\\app.exe";
    sqlite3_bind_int(application, 1, kFirstApplication + a);
    sqlite3_bind_text(application, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    Step(db, application);
  }
  sqlite3_stmt* file = Prepare(db,
                               "insert into files (iid, pid, name, filesize, filedate, fileid, pathhash, numwrites, "
                               "loadorder) values (?, ?, ?, ?, 1000, ?, ?, 0, ?);");
  sqlite3_stmt* summary = Prepare(
      db, "insert into summary (apid, fid, numreads, readbytes, iteration) values (?, ?, ?, ?, 1);");
  for (int i = 1; i <= kFiles; ++i) {
    const std::string name = FileName(i);
    sqlite3_bind_int(file, 1, i);
    sqlite3_bind_int(file, 2, 1 + i % kFolders);
    sqlite3_bind_text(file, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(file, 4, FileSize(i));
    sqlite3_bind_int64(file, 5, i);
    sqlite3_bind_int(file, 6, i * 2654435761u);
    sqlite3_bind_int(file, 7, i);
    Step(db, file);
    for (int which = 0; which < 2; ++which) {
      sqlite3_bind_int(summary, 1, Reader(i, which));
      sqlite3_bind_int(summary, 2, i);
      sqlite3_bind_int(summary, 3, 1 + i % 13);
      sqlite3_bind_int64(summary, 4, static_cast<sqlite3_int64>(FileSize(i)) * (1 + i % 5));
      Step(db, summary);
    }
  }
  for (sqlite3_stmt* stmt : {folder, application, file, summary}) sqlite3_finalize(stmt);
  Exec(db, "commit;");
  sqlite3_close(db);
}

zv::DioJornalRecord Record(int file, int application, bool known) {
  zv::DioJornalRecord r{};
  const std::u16string path =
      zv::Utf8ToUtf16(FolderPath(1 + file % kFolders) + "\\" + (known ? FileName(file) : "new" + FileName(file)));
  std::copy(path.begin(), path.end(), r.FullName);
  r.ProcessId = static_cast<ULONG>(application);
  r.FileSize = FileSize(file);
  r.LastWriteTime = 1000;
  r.FileId = static_cast<ULONGLONG>(file);
  r.NameHash = 7;
  r.FirstReadOrder = static_cast<ULONG>(file);
  r.ReadCount = 3;
  r.ReadBytes = 3 * 4096;
  return r;
}

// Records per second of a prepared INSERT of the same fields, one transaction per batch, in a database file
// beside the statistics.
double PlainInsertRate(const std::string& path, const std::vector<std::vector<zv::DioJornalRecord>>& batches) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
  Exec(db, "create table journal(iid integer primary key, folder text, name text, apid integer, filesize integer, "
           "filedate integer, fileid integer, pathhash integer, loadorder integer, numreads integer, "
           "readbytes integer);");
  sqlite3_stmt* insert = Prepare(db,
                                 "insert into journal (folder, name, apid, filesize, filedate, fileid, pathhash, "
                                 "loadorder, numreads, readbytes) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
  const auto start = Clock::now();
  std::size_t rows = 0;
  for (const auto& batch : batches) {
    Exec(db, "begin;");
    for (const zv::DioJornalRecord& r : batch) {
      const std::string full = zv::Utf16ToUtf8(r.FullName);
      const std::size_t split = full.rfind('\\');
      sqlite3_bind_text(insert, 1, full.c_str(), static_cast<int>(split), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, full.c_str() + split + 1, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, static_cast<int>(r.ProcessId));
      sqlite3_bind_int64(insert, 4, r.FileSize);
      sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(r.LastWriteTime));
      sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(r.FileId));
      sqlite3_bind_int(insert, 7, static_cast<int>(r.NameHash));
      sqlite3_bind_int(insert, 8, static_cast<int>(r.FirstReadOrder));
      sqlite3_bind_int(insert, 9, static_cast<int>(r.ReadCount));
      sqlite3_bind_int64(insert, 10, r.ReadBytes);
      Step(db, insert);
      ++rows;
    }
    Exec(db, "commit;");
  }
  const double rate = static_cast<double>(rows) / Seconds(start);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rate;
}

struct SelectRun {
  double Seconds = 0;
  std::size_t Rows = 0;
  std::size_t Scored = 0;  // score above 0, as the ranking lists them
};

// One SELECT that scores every file as the ranking does, every row read.
SelectRun ScoringSelect(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) throw std::runtime_error(path);
  const auto start = Clock::now();
  sqlite3_stmt* select = Prepare(
      db,
      "select files.iid, files.pid, files.name, files.filesize, files.filedate, files.fileid, files.pathhash, "
      "files.loadorder, (sum(applications.weight*(summary.readbytes+10*summary.numreads)))*10/files.filesize as "
      "score from summary, files, applications where files.iid = summary.fid and summary.apid = applications.iid "
      "group by summary.fid order by score desc;");
  // Every row is read as the ranking reads it: the name and the score.
  SelectRun run;
  while (sqlite3_step(select) == SQLITE_ROW) {
    ++run.Rows;
    if (sqlite3_column_text(select, 2) && sqlite3_column_int64(select, 8) > 0) ++run.Scored;
  }
  sqlite3_finalize(select);
  run.Seconds = Seconds(start);
  sqlite3_close(db);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  zvtest::PrivateRoot root;
  NoLock lock;
  SteppedClock clock;
  zv::StatDataFolder folder;
  PlainPathNames names;
  const zv::StatDatabaseServices services{lock, clock, folder, names};

  std::string path;
  {
    zv::CStatDatabase db(false, services);
    path = db.path();
  }
  Seed(path);
  std::ofstream(zv::DataFilePath("exclude.ini")) << "C:\\Program Files\\Vendor03\\Product\\lib003\\*\n*.tmp\n";
  std::ofstream(zv::DataFilePath("application.ini")) << "50 C:\\Program Files\\Vendor1\\app.exe\n";

  std::vector<double> best, select;
  std::size_t listed = 0;
  SelectRun selected;
  for (int round = 0; round < kScoringRounds; ++round) {
    {
      zv::CStatDatabase db(false, services);
      std::vector<zv::BestRecord> list;
      const auto start = Clock::now();
      db.getBestRecords(list);
      best.push_back(Seconds(start));
      listed = list.size();
    }
    selected = ScoringSelect(path);
    select.push_back(selected.Seconds);
  }
  const double bestSeconds = Median(best);
  const double selectSeconds = Median(select);
  std::printf("getBestRecords on %d files of %d applications (median of %d)\n", kFiles, kApplications,
              kScoringRounds);
  std::printf("  getBestRecords                  %10.3f s    %zu files listed\n", bestSeconds, listed);
  std::printf("  one scoring SELECT              %10.3f s    %zu rows, %zu with a score\n", selectSeconds,
              selected.Rows, selected.Scored);
  std::printf("  ratio getBestRecords / SELECT   %10.2f\n", bestSeconds / selectSeconds);

  std::mt19937 random(12345);
  std::vector<std::vector<zv::DioJornalRecord>> known(kBatches), fresh(kBatches);
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kBatch; ++i) {
      const int file = 1 + static_cast<int>(random() % kFiles);
      known[b].push_back(Record(file, Reader(file, static_cast<int>(random() % 2)), true));
      // New files spread over the applications so that each stays within its new-row budget.
      const int newFile = b * kBatch + i + 1;
      fresh[b].push_back(Record(newFile, kFirstApplication + i % kApplications, false));
    }
  }

  const double plain = PlainInsertRate(zv::DataFilePath("plain.db"), known);

  double knownRate = 0;
  double freshRate = 0;
  {
    zv::CStatDatabase db(false, services);
    auto start = Clock::now();
    for (const auto& batch : known) db.addRecords(batch.data(), batch.size());
    knownRate = kBatches * kBatch / Seconds(start);

    // A new budget period before every batch: 5 new files and 5 new summary rows per application fit in it.
    start = Clock::now();
    for (const auto& batch : fresh) {
      clock.now += 60001;
      db.addRecords(batch.data(), batch.size());
    }
    freshRate = kBatches * kBatch / Seconds(start);
  }

  std::printf("journal records stored per second (%d batches of %d, one transaction each)\n", kBatches, kBatch);
  std::printf("  prepared INSERT loop            %10.0f /s\n", plain);
  std::printf("  addRecords, known files         %10.0f /s   ratio %.2f (target 0.33)\n", knownRate,
              knownRate / plain);
  std::printf("  addRecords, new files           %10.0f /s   ratio %.2f\n", freshRate, freshRate / plain);

  return 0;
}
