// Turning the statistics into the ranked list of files that a cache build copies.
#include "common/application_line.h"
#include "platform/base/utf.h"
#include "service/sqlite_buffer.h"
#include "service/sqlite_transaction.h"
#include "service/stat_database.h"
#include "service/wildcard_match.h"

#include <map>
#include <set>

namespace zv {

namespace {

constexpr int kDefaultMaxFileSize = 0x7FFFFFFF;
constexpr int kDefaultWeight = 10;
constexpr int kHeavyApplicationRows = 500;
constexpr int kSummaryLifetime = 300;  // iterations
constexpr size_t kMaxRecords = 0x100000;
constexpr size_t kMaxUtf8Bytes = 519;  // 520 with the terminator
constexpr size_t kMaxNameUnits = 259;

// The folder rule of an exclude entry: "C:\TEMP\*" and "C:\TEMP\" both mean the folders under C:\TEMP.
std::u16string FolderPrefix(std::u16string entry) {
  // The star goes before the backslash it hides: "C:\*" becomes "C:\" and then "C:". A lone "*" is
  // too short for either step and stays.
  if (entry.size() > 3 && entry.back() == u'*') entry.pop_back();
  if (entry.size() > 2 && entry.back() == u'\\') entry.pop_back();
  return entry;
}

// A LIKE pattern that matches the text as a prefix and nothing wider: its own "%" and "_" are literal.
std::string LikePrefix(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The escape character has to be escaped too, or a "!" in a path would act on the character
    // after it: "A_B!" becomes "A!_B!!%".
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out + "%";
}

}  // namespace

// Sets up the rules and weights, sums the scores into a temporary table and walks that table from
// the best score down, so the list comes out in falling score order. The lock is declared before
// the transaction, and destruction runs the other way round, so the transaction ends while the
// lock is still held.
void CStatDatabase::getBestRecords(std::vector<BestRecord>& list) {
  StatDatabaseLock lock(*this);
  CTransaction transaction(*this);

  std::map<std::int32_t, char> drives;
  for (CppSQLite3Query folders = execQuery("select * from folders"); !folders.eof(); folders.nextRow())
    drives[folders.getIntField("iid")] = folders.getStringField("path")[0];

  const int maxFileSize = m_services.dataFolder.GetSettingInt("maxfilesize", kDefaultMaxFileSize, 0);

  std::vector<std::u16string> patterns;
  std::set<std::int32_t> excludedFolders;
  std::vector<std::u16string> lines;
  if (m_services.dataFolder.ReadTextLines("exclude.ini", &lines)) {
    for (std::u16string line : lines) {
      m_services.pathNames.GetLongPathName(&line);  // unchanged when there is no long form
      m_services.pathNames.MakeUpper(&line);
      // One line serves two rules: as a wildcard pattern against the bare file name and, cut by
      // FolderPrefix, against the folder paths. It is stored before the length check, so a line
      // too long for the folder rule still works on names.
      patterns.push_back(line);
      const std::string prefix = Utf16ToUtf8(FolderPrefix(line));
      if (prefix.size() > kMaxUtf8Bytes) continue;  // a cut prefix would exclude too much
      CppSQLite3Buffer sql;
      sql.format("select * from folders where path like %Q escape '!';", LikePrefix(prefix).c_str());
      for (CppSQLite3Query q = execQuery(sql); !q.eof(); q.nextRow()) excludedFolders.insert(q.getIntField("iid"));
    }
  }

  lines.clear();
  if (m_services.dataFolder.ReadTextLines("application.ini", &lines)) {
    // Weights start again at 10, so a line removed from application.ini loses its effect at the
    // next run. When the file does not open, the weights stay as they were.
    execDML("update applications set weight = 10 where iid > 0;");
    // Gathered first, so that no update changes applications while the select over it is still
    // being stepped.
    std::vector<std::pair<std::int32_t, std::int32_t>> heavy;  // application, summary rows
    for (CppSQLite3Query q = execQuery(
             "select applications.*, count(summary.iid) as cnt from applications left join summary on "
             "summary.apid = applications.iid where applications.weight < 100 group by applications.iid having "
             "cnt > 500;");
         !q.eof(); q.nextRow())
      heavy.emplace_back(q.getIntField("iid"), q.getIntField("cnt"));
    for (const auto& [application, rows] : heavy) {
      CppSQLite3Buffer sql;
      // An application with very many rows counts for less in each: 999 rows give 5000 / 1000 + 1
      // = 6, and from 5000 rows on the quotient is 0 and the weight stays at 1.
      execDML(sql.format("update applications set weight = %d where iid = %d;", 5000 / (rows + 1) + 1, application));
    }
    for (const std::u16string& line : lines) {
      const auto path = ApplicationLineProgram(line);
      if (!path) continue;  // no program on the line
      const std::string program = Utf16ToUtf8(*path);
      if (program.size() > kMaxUtf8Bytes) continue;
      const int priority = ApplicationLinePriority(line).value_or(kDefaultWeight);
      const std::int32_t application = GetApplicationId(program, true);
      CppSQLite3Buffer sql;
      execDML(sql.format("update applications set weight = %d where iid = %d;", priority, application));
    }
    // The select for heavy applications takes in application 0 too, and 501 rows would have raised
    // it to 5000 / 502 + 1 = 10.
    execDML("update applications set weight = 1 where iid = 0;");
  }

  m_iteration += 1;
  {
    CppSQLite3Buffer sql;
    execDML(sql.format("update iteration set ver = %d;", m_iteration));
    // At iteration 1000 this removes the rows of iteration 699 or lower. It runs before the
    // scoring, so expired reads add nothing to a score.
    execDML(sql.format("delete from summary where (iteration < %d);", m_iteration - kSummaryLifetime));
  }

  execDML("drop index IF EXISTS score_index;");
  execDML("drop table IF EXISTS bestrecords;");
  execDML("create temp table bestrecords(fid integer primary key, score integer);");
  // Ten times the weighted reading over the file's size, in integers: weight 10, 40960 bytes and 1
  // read of a 40960-byte file give 10 * 40970 * 10 / 40960 = 100. The inner joins leave out
  // summary rows whose file or application row is gone.
  execDML(
      "insert into bestrecords(fid, score) select "
      "summary.fid,(sum(applications.weight*(summary.readbytes+10*summary.numreads)))*10/files.filesize  from "
      "summary, files, applications where files.iid = summary.fid and summary.apid = applications.iid group by "
      "summary.fid;");

  list.clear();
  list.reserve(static_cast<size_t>(std::max(0, queryInt("select count(*) from bestrecords;"))));
  CppSQLite3Query best = execQuery("select * from bestrecords files order by score desc;");
  CppSQLite3Statement file = prepare("select * from files where iid = ?;");
  while (!best.eof() && list.size() < kMaxRecords) {
    const std::int32_t fid = best.getIntField("fid");
    // A score of 0 or none (a file of size 0 divides to NULL) and everything after it is not worth caching.
    const std::int64_t score = best.getInt64Field("score", 0);
    if (score <= 0) break;
    // Moves on before the checks below, so that each continue goes to the next row; fid and score
    // are already copied out.
    best.nextRow();

    file.reset();
    file.bind(1, fid);
    CppSQLite3Query row = file.execQuery();
    if (row.eof()) continue;
    const std::int32_t folder = row.getIntField("pid");
    if (excludedFolders.count(folder)) continue;
    const std::int64_t fileSize = row.getInt64Field("filesize");
    if (fileSize > maxFileSize) continue;
    const std::string name = row.getStringField("name");
    std::u16string wideName = Utf8ToUtf16(name);
    // Cut for the match alone; the record keeps the whole name.
    if (wideName.size() > kMaxNameUnits) wideName.resize(kMaxNameUnits);
    bool excluded = false;
    for (const auto& pattern : patterns) {
      if (WildcardMatch(pattern, wideName)) {
        excluded = true;
        break;
      }
    }
    if (excluded) continue;

    BestRecord record;
    record.StatId = static_cast<std::uint32_t>(fid);
    record.LoadOrder = static_cast<std::uint32_t>(row.getIntField("loadorder"));
    record.FileSize = static_cast<std::uint32_t>(fileSize);
    record.LastWriteTime = static_cast<std::uint64_t>(row.getInt64Field("filedate"));
    record.FileId = static_cast<std::uint64_t>(row.getInt64Field("fileid"));
    record.NameHash = static_cast<std::uint32_t>(row.getInt64Field("pathhash", 1));
    record.Name = name;
    record.FolderId = static_cast<std::uint32_t>(folder);
    record.Score = static_cast<std::uint32_t>(score);
    record.Drive = drives.count(folder) ? drives[folder] : 0;
    list.push_back(std::move(record));
  }
  file.reset();
  best.finalize();
}

}  // namespace zv
