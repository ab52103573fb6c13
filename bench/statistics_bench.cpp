// The statistics database at work, against plain SQLite on the same disk in the same run:
//   journal records stored per second by addRecords (files already known, and new files) against a prepared
//   INSERT loop with the same batches and one transaction per batch; the batches and the clock follow the
//   service's run loop (a pass every 5 s, journal replies of 100 records, a write when the buffer would
//   overflow or once a minute), so the new-row counters are refreshed as often as the service refreshes them;
//   getBestRecords on 100,000 files of 20 applications against one SELECT that scores the same rows.
// The database lies under a private root in $TMPDIR (or $ZV_TEST_TMPDIR): point it at the disk to be measured.
#include "common/data_folder.h"
#include "platform/base/utf.h"
#include "service/journal_buffer.h"
#include "service/run_loop.h"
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
constexpr int kScoringRounds = 5;
constexpr int kIngestRounds = 3;
constexpr int kKnownRecords = 40000;  // per round
constexpr int kFreshRecords = 20000;  // per round
// A busy machine: ten journal replies a pass, every one of them a file and application not yet in the buffer.
constexpr std::size_t kKnownPerPass = 10 * zv::DIO_JORNAL_RECORDS;
// New files from busy applications, weighted above 500 so that their new-row budget (1100 rows a minute, a
// file and a summary row per new file) takes them all: 500 a pass, a write every 40 s, a budget period every
// other write, 400 new files for each of the 20 applications in it.
constexpr std::size_t kFreshPerPass = 500;
constexpr ULONGLONG kPassMs = zv::CServiceRunLoop::WAIT_ROUNDS * zv::CServiceRunLoop::WAIT_ROUND_MS;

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

// One write of the journal buffer to the database, at the service's clock.
struct Flush {
  ULONGLONG at = 0;
  std::vector<zv::DioJornalRecord> records;
};

// The writes the run loop makes of a stream of journal records arriving perPass a pass: before a reply that
// might not fit in the buffer, and once more than a minute has passed and more than 100 records wait.
std::vector<Flush> ServiceFlushes(const std::vector<zv::DioJornalRecord>& stream, std::size_t perPass,
                                  ULONGLONG start) {
  using Loop = zv::CServiceRunLoop;
  std::vector<Flush> flushes;
  Flush buffer;
  ULONGLONG now = start;
  ULONGLONG lastFlush = start;
  auto flush = [&] {
    buffer.at = now;
    flushes.push_back(std::move(buffer));
    buffer = Flush{};
    lastFlush = now;
  };
  std::size_t next = 0;
  while (next < stream.size()) {
    const std::size_t passEnd = std::min(stream.size(), next + perPass);
    while (next < passEnd) {
      const std::size_t reply = std::min<std::size_t>(zv::DIO_JORNAL_RECORDS, passEnd - next);
      if (buffer.records.size() + reply > zv::JournalBuffer::CAPACITY ||
          (static_cast<LONGLONG>(now - lastFlush) > Loop::FLUSH_AFTER_MS &&
           buffer.records.size() > Loop::FLUSH_ABOVE_RECORDS))
        flush();
      buffer.records.insert(buffer.records.end(), stream.begin() + static_cast<std::ptrdiff_t>(next),
                            stream.begin() + static_cast<std::ptrdiff_t>(next + reply));
      next += reply;
    }
    now += kPassMs;
  }
  if (!buffer.records.empty()) flush();  // the stop writes what is left
  return flushes;
}

std::size_t RecordCount(const std::vector<Flush>& flushes) {
  std::size_t count = 0;
  for (const Flush& f : flushes) count += f.records.size();
  return count;
}

// Records per second of a prepared INSERT of the same fields, one transaction per write, in a fresh database
// file beside the statistics.
double PlainInsertRate(const std::string& path, const std::vector<Flush>& flushes) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + path);
  Exec(db, "create table journal(iid integer primary key, folder text, name text, apid integer, filesize integer, "
           "filedate integer, fileid integer, pathhash integer, loadorder integer, numreads integer, "
           "readbytes integer);");
  sqlite3_stmt* insert = Prepare(db,
                                 "insert into journal (folder, name, apid, filesize, filedate, fileid, pathhash, "
                                 "loadorder, numreads, readbytes) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
  const auto start = Clock::now();
  for (const Flush& flush : flushes) {
    Exec(db, "begin;");
    for (const zv::DioJornalRecord& r : flush.records) {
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
    }
    Exec(db, "commit;");
  }
  const double rate = static_cast<double>(RecordCount(flushes)) / Seconds(start);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rate;
}

// Records per second of addRecords over the same writes, each at its time on the service's clock.
double AddRecordsRate(zv::CStatDatabase& db, SteppedClock& clock, const std::vector<Flush>& flushes) {
  const auto start = Clock::now();
  for (const Flush& flush : flushes) {
    clock.now = flush.at;
    db.addRecords(flush.records.data(), flush.records.size());
  }
  return static_cast<double>(RecordCount(flushes)) / Seconds(start);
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

  // Every round reads files not read in the round before, and brings files never seen.
  std::mt19937 random(12345);
  std::vector<int> order(kFiles);
  for (int i = 0; i < kFiles; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), random);
  std::vector<std::vector<Flush>> known, fresh;
  ULONGLONG at = clock.now;
  for (int round = 0; round < kIngestRounds; ++round) {
    std::vector<zv::DioJornalRecord> stream;
    for (int i = 0; i < kKnownRecords; ++i) {
      const int file = order[static_cast<std::size_t>((round * kKnownRecords + i) % kFiles)];
      stream.push_back(Record(file, Reader(file, static_cast<int>(random() % 2)), true));
    }
    known.push_back(ServiceFlushes(stream, kKnownPerPass, at));
    at = known.back().back().at + kPassMs;
  }
  // The new weights count from the next refresh of the budgets, a minute later at the most.
  at += zv::CServiceRunLoop::FLUSH_AFTER_MS;
  for (int round = 0; round < kIngestRounds; ++round) {
    std::vector<zv::DioJornalRecord> stream;
    for (int i = 0; i < kFreshRecords; ++i)
      stream.push_back(Record(round * kFreshRecords + i + 1, kFirstApplication + i % kApplications, false));
    fresh.push_back(ServiceFlushes(stream, kFreshPerPass, at));
    at = fresh.back().back().at + kPassMs;
  }

  std::vector<double> plainKnown, plainFresh, knownRates, freshRates;
  {
    zv::CStatDatabase db(false, services);
    for (std::size_t r = 0; r < known.size(); ++r) {
      plainKnown.push_back(PlainInsertRate(zv::DataFilePath("plain.db"), known[r]));
      knownRates.push_back(AddRecordsRate(db, clock, known[r]));
    }
    db.execDML("update applications set weight = 600 where iid >= 3;");
    for (std::size_t r = 0; r < fresh.size(); ++r) {
      plainFresh.push_back(PlainInsertRate(zv::DataFilePath("plain.db"), fresh[r]));
      freshRates.push_back(AddRecordsRate(db, clock, fresh[r]));
    }
    // Every new file got its row: no budget cut the measure short.
    const int stored = db.queryInt("select count(*) from files where name like 'new%';");
    if (stored != kIngestRounds * kFreshRecords) throw std::runtime_error("new files not all stored");
  }
  const double knownPlain = Median(plainKnown), knownRate = Median(knownRates);
  const double freshPlain = Median(plainFresh), freshRate = Median(freshRates);

  std::printf("journal records stored per second, as the service writes them (median of %d)\n", kIngestRounds);
  std::printf("  known files: %zu records a pass, %zu writes of up to %zu records\n", kKnownPerPass, known[0].size(),
              zv::JournalBuffer::CAPACITY);
  std::printf("    prepared INSERT loop          %10.0f /s\n", knownPlain);
  std::printf("    addRecords                    %10.0f /s   ratio %.2f (target 0.5)\n", knownRate,
              knownRate / knownPlain);
  std::printf("  new files: %zu records a pass, %zu writes of up to %zu records\n", kFreshPerPass, fresh[0].size(),
              zv::JournalBuffer::CAPACITY);
  std::printf("    prepared INSERT loop          %10.0f /s\n", freshPlain);
  std::printf("    addRecords                    %10.0f /s   ratio %.2f\n", freshRate, freshRate / freshPlain);

  return 0;
}
