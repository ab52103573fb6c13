/*
 * Fills a four-column list from the statistics database or a list file, as the first matching
 * argument chooses, and starts another instance of the program for the row double-clicked.
 * Application lists appear at once with unknown shares; a worker thread then queries each
 * application's files and posts the percentage back to the window's thread. A generation number,
 * row identifiers and a weak reference to the view keep late posts from reaching wrong rows or a
 * view that is gone. The worker is stopped before the list is refilled and before the view ends.
 * Priorities are read from and written to a text file.
 */
#include "viewers/usagelens/usagelens_view.h"

#include "common/leading_number.h"
#include "common/name_part.h"
#include "common/text_file.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/error_text.h"
#include "platform/win32/shell_api.h"
#include "ui/resource_string.h"
#include "viewers/frame/accelerators.h"
#include "viewers/frame/command_line.h"
#include "viewers/usagelens/application_priorities.h"
#include "viewers/usagelens/usagelens_ids.h"

#include <cstdio>

namespace zv::usagelens {

namespace {

// What the menu writes. The list can show other numbers too, since it displays whatever the file
// or the database holds.
constexpr int kPriorityHigh = 1000;
constexpr int kPriorityMedium = 10;
constexpr int kPriorityLow = 1;
// The parameters the next instance is started with, as one command-line tail, blank included.
constexpr std::size_t kMaxParameters = 259;

// The path follows the keyword with no blank between, as in "/applicationC:\A\ONE.EXE"; a blank
// would become part of the path.
constexpr char16_t kApplicationKeyword[] = u"/application";
constexpr char16_t kFileKeyword[] = u"/file";
constexpr char16_t kStatKeyword[] = u"/stat";
// Has no leading number, so it sorts as 0, ahead of "5%".
constexpr char16_t kUnknownShare[] = u"???%";
// A list file names the files one run of the speed check read: far less than this.
constexpr std::size_t kMaxListFileBytes = 16 << 20;

// These must match the order in which EnsureColumns inserts the columns and InsertRow lists its
// texts.
constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kCachedColumn = 2;
constexpr int kPathColumn = 3;

std::u16string Decimal(long long value) { return Utf8ToUtf16(std::to_string(value)); }

// A pattern with a file name and a detail after it; the detail goes in after the name, so that a "%s" in the name
// stays as it is.
std::u16string FormatNameAndDetail(const std::u16string& pattern, const std::u16string& name,
                                   const std::u16string& detail) {
  // Splits at the last "%s" before the name goes in. For "%s is over %s MB" with the name "a%s"
  // and the detail "16", the head becomes "a%s is over " and the result "a%s is over 16 MB". A
  // pattern with a single "%s" takes the name and drops the detail.
  const std::size_t at = pattern.rfind(u"%s");
  if (at == std::u16string::npos || at == pattern.find(u"%s")) return viewers::FormatString(pattern, name);
  return viewers::FormatString(pattern.substr(0, at), name) + detail + pattern.substr(at + 2);
}

// "%08X" of the text's leading number, so that numbers sort as numbers and a text without one as 0.
std::u16string NumberSortKey(const std::u16string& text) {
  // Eight digits and the closing null. The fixed width makes text order equal number order: 5
  // gives 00000005, 57 gives 00000039 and 100 gives 00000064.
  char key[9];
  std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>(LeadingNumber(text, 0)));
  return Utf8ToUtf16(key);
}

}  // namespace

// The shared pointer is held by the view alone. Posts take it weakly, so once the view is
// destroyed they can no longer reach it.
CUsagelensView::CUsagelensView(UsagelensPorts ports)
    : m_ports(std::move(ports)), m_alive(std::make_shared<CUsagelensView*>(this)) {}

// The thread must be joined before the members go: the worker uses them, and destroying a joinable
// std::thread terminates the program.
CUsagelensView::~CUsagelensView() { StopWorker(); }

// Opens the database itself instead of leaving it to Refresh, which would try again and show the
// message a second time. After a failure the list has no columns, and F5 or a double click tries
// again.
void CUsagelensView::OnCreate() {
  m_database = m_ports.statistics.Open();
  if (!m_database) {
    m_ports.frame.ShowMessage(ui::ResourceString(IDS_CANNOT_OPEN_STATISTICS), ui::MessageIcon::Error);
    return;
  }
  Refresh();
}

void CUsagelensView::OnDestroy() { StopWorker(); }

// Does nothing once the database is open; otherwise each call makes a new attempt and shows a
// message if it fails.
bool CUsagelensView::OpenDatabase() {
  if (m_database) return true;
  m_database = m_ports.statistics.Open();
  if (m_database) return true;
  m_ports.frame.ShowMessage(ui::ResourceString(IDS_CANNOT_OPEN_STATISTICS), ui::MessageIcon::Error);
  return false;
}

void CUsagelensView::Refresh() {
  if (!OpenDatabase()) return;
  // The worker uses the same database and cached names, so it has to end before the queries below.
  StopWorker();
  viewers::ListModel& list = m_ports.frame.List();
  list.DeleteAllRows();
  // Stopping the worker does not take back what it has already posted. Those posts carry the old
  // number and are ignored when they run.
  ++m_generation;
  list.ResetSort();
  // The order of the tests is the precedence: an application goes before a file, and a file before
  // a list file.
  if (auto application = viewers::KeywordArgument(m_ports.arguments, kApplicationKeyword)) {
    FillApplicationFiles(*application);
  } else if (auto file = viewers::KeywordArgument(m_ports.arguments, kFileKeyword)) {
    FillApplications(*file);
  } else if (auto listFile = viewers::KeywordArgument(m_ports.arguments, kStatKeyword)) {
    FillListFile(*listFile);
  } else {
    FillApplications(std::nullopt);
  }
  list.ResetSort();
}

void CUsagelensView::EnsureColumns(bool applications) {
  viewers::ListModel& list = m_ports.frame.List();
  // Refresh removes rows but keeps columns, so the headings are set by the first fill that gets
  // this far. That suffices because the arguments, and with them the kind of list, stay the same.
  if (list.ColumnCount() != 0) return;
  list.InsertColumn(ui::ResourceString(IDS_COLUMN_NAME), 200);
  list.InsertColumn(ui::ResourceString(applications ? IDS_COLUMN_PRIORITY : IDS_COLUMN_WEIGHT), 100);
  list.InsertColumn(ui::ResourceString(IDS_COLUMN_CACHED), 100);
  list.InsertColumn(ui::ResourceString(IDS_COLUMN_PATHNAME), 800);
}

std::uint64_t CUsagelensView::InsertRow(const std::u16string& path, const std::u16string& value,
                                        const std::u16string& cached) {
  // Counts on across refreshes, so an identifier from an earlier fill never matches a newer row.
  const std::uint64_t id = ++m_nextRowId;
  m_ports.frame.List().InsertRow({NamePart(path), value, cached, path}, id);
  return id;
}

void CUsagelensView::FillApplications(const std::optional<std::u16string>& file) {
  const ApplicationPriorities priorities = ReadApplicationPriorities(m_ports.prioritiesPath);
  std::vector<StatRow> rows;
  if (file) m_database->QueryFileReaders(*file, rows);
  else m_database->QueryAllApplications(rows);
  EnsureColumns(true);
  for (const StatRow& row : rows) {
    const auto priority = priorities.find(row.path);
    // The priorities file wins over the number from the database.
    const long long value = priority != priorities.end() ? priority->second : row.value;
    InsertRow(row.path, Decimal(value), kUnknownShare);
  }
  // Comes after the rows are inserted, because the worker is given a copy of them, and after this
  // thread's own queries are done.
  StartWorker();
  m_ports.frame.SetTitle(file ? viewers::FormatString(ui::ResourceString(IDS_TITLE_FILE_READERS), *file)
                              : ui::ResourceString(IDS_TITLE_APPLICATIONS));
  m_applicationsMode = true;
}

void CUsagelensView::FillApplicationFiles(const std::u16string& application) {
  std::vector<StatRow> rows;
  m_database->QueryApplicationFiles(application, rows);
  EnsureColumns(false);
  for (const StatRow& row : rows) InsertRow(row.path, Decimal(row.value), CachedText(row.path));
  m_ports.frame.SetTitle(viewers::FormatString(ui::ResourceString(IDS_TITLE_FILES), application));
  m_applicationsMode = false;
}

void CUsagelensView::FillListFile(const std::u16string& listFile) {
  std::vector<std::u16string> lines;
  const DWORD error = ReadBoundedTextFileLines(Utf16ToUtf8(listFile), kMaxListFileBytes, lines);
  // A list file that does not exist is no error to report: the view stays without rows, columns or
  // a title of its own.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  if (error != ERROR_SUCCESS) {
    std::u16string text;
    if (error == ERROR_FILE_TOO_LARGE) {
      text = FormatNameAndDetail(ui::ResourceString(IDS_LIST_FILE_TOO_LARGE), listFile,
                                 Decimal(kMaxListFileBytes >> 20));
    } else if (error == ERROR_ACCESS_DENIED) {
      text = viewers::FormatString(ui::ResourceString(IDS_LIST_FILE_NOT_READABLE), listFile);
    } else {
      text = FormatNameAndDetail(ui::ResourceString(IDS_LIST_FILE_READ_FAILED), listFile,
                                 Utf8ToUtf16(win32::Win32ErrorText(error)));
    }
    m_ports.frame.ShowMessage(text, ui::MessageIcon::Error);
    return;
  }
  EnsureColumns(false);
  for (const std::u16string& line : lines) {
    // Splits at the first blank, so later blanks stay in the path: "123 D:\MY FILES\X.DAT" gives
    // 123 and the whole path. A line without a blank becomes a value with an empty path.
    const auto blank = line.find(u' ');
    const std::u16string value = line.substr(0, blank);
    const std::u16string path = blank == std::u16string::npos ? std::u16string() : line.substr(blank + 1);
    InsertRow(path, value, CachedText(path));
  }
  m_ports.frame.SetTitle(viewers::FormatString(ui::ResourceString(IDS_TITLE_FILES), listFile));
  m_applicationsMode = false;
}

std::u16string CUsagelensView::CachedText(const std::u16string& path) {
  return ui::ResourceString(m_ports.cached.IsCachedFile(path) ? IDS_YES : IDS_NO);
}

void CUsagelensView::StartWorker() {
  const viewers::ListModel& list = m_ports.frame.List();
  // The worker gets its own copy and so never touches the list, which belongs to the window's
  // thread.
  std::vector<ShareRow> rows;
  for (int row = 0; row < list.RowCount(); ++row) rows.push_back({list.Data(row), list.Text(row, kPathColumn)});
  // StopWorker leaves the flag set, and a new worker would end at once without this. The old
  // thread must be joined by now, since assigning to a joinable std::thread terminates the
  // program.
  m_stop = false;
  m_worker = std::thread(&CUsagelensView::UpdateCachedShares, this, std::move(rows), m_generation);
}

void CUsagelensView::StopWorker() {
  m_stop = true;
  if (m_worker.joinable()) m_worker.join();
}

// Unlike StopWorker it leaves the stop flag alone, so the worker finishes all its rows. The
// results are then posted but not yet shown.
void CUsagelensView::WaitForWorker() {
  if (m_worker.joinable()) m_worker.join();
}

void CUsagelensView::UpdateCachedShares(std::vector<ShareRow> rows, std::uint64_t generation) {
  const std::weak_ptr<CUsagelensView*> alive = m_alive;
  for (const ShareRow& share : rows) {
    // Checked between rows, so a stop waits for the row in hand to finish.
    if (m_stop) return;
    std::vector<StatRow> files;
    m_database->QueryApplicationFiles(share.path, files);
    std::uint64_t total = 0;
    std::uint64_t cached = 0;
    for (const StatRow& file : files) {
      total += static_cast<std::uint64_t>(file.value);
      if (m_ports.cached.IsCachedFile(file.path)) cached += static_cast<std::uint64_t>(file.value);
    }
    // An application with no files, or only weights of 0, shows 0% instead of dividing by zero.
    if (total == 0) total = 1;
    // Whole percent, rounded down: 300 of 400 gives 75, and 2 of 3 gives 66.
    const std::u16string text = Decimal(static_cast<int>(cached * 100 / total)) + u"%";
    // Runs later on the window's thread. The row is looked up by its identifier, because sorting
    // may have moved it since the worker took its copy.
    m_ports.poster.Post([alive, generation, id = share.id, text] {
      const auto view = alive.lock();
      if (!view || (*view)->m_generation != generation) return;
      viewers::ListModel& list = (*view)->m_ports.frame.List();
      const int row = list.FindData(id);
      if (row >= 0) list.SetText(row, kCachedColumn, text);
    });
  }
}

void CUsagelensView::OnColumnClick(int column) {
  viewers::ListModel& list = m_ports.frame.List();
  // The cached column holds percentages in application lists but Yes or No in file lists, where a
  // number key would make all rows equal.
  const bool numeric = column == kValueColumn || (column == kCachedColumn && m_applicationsMode);
  list.SortByColumn(column, [&list, column, numeric](int row) {
    const std::u16string& text = list.Text(row, column);
    return numeric ? NumberSortKey(text) : viewers::TextSortKey(text);
  });
}

void CUsagelensView::OnDoubleClick(int row) {
  if (row < 0) return;
  if (!OpenDatabase()) return;
  // Asked before the start, so that a busy database is reported here and no second viewer is
  // opened.
  if (!m_database->LockWithinMoment()) {
    m_ports.frame.ShowMessage(ui::ResourceString(IDS_DATABASE_BUSY), ui::MessageIcon::Error);
    return;
  }
  const std::u16string argument =
      (m_applicationsMode ? kApplicationKeyword : kFileKeyword) + m_ports.frame.List().Text(row, kPathColumn);
  // The next instance takes its parameters as one command-line tail after a blank.
  if (argument.size() + 1 > kMaxParameters) return;
  // Passed as one argument, so blanks in the path do not split it.
  win32::StartProgram({m_ports.programPath, Utf16ToUtf8(argument)});
}

void CUsagelensView::OnKeyDown(int key) {
  if (key == viewers::VK_F5) Refresh();
}

void CUsagelensView::OnContextMenu(ui::Point screen) {
  if (!m_applicationsMode) return;
  m_ports.frame.TrackPopupMenu({{ui::ResourceString(ID_PRIORITY_HIGH), ID_PRIORITY_HIGH},
                                {ui::ResourceString(ID_PRIORITY_MEDIUM), ID_PRIORITY_MEDIUM},
                                {ui::ResourceString(ID_PRIORITY_LOW), ID_PRIORITY_LOW}},
                               screen);
}

bool CUsagelensView::OnCommand(UINT command) {
  switch (command) {
    case ID_PRIORITY_HIGH: SetPriority(kPriorityHigh); return true;
    case ID_PRIORITY_MEDIUM: SetPriority(kPriorityMedium); return true;
    case ID_PRIORITY_LOW: SetPriority(kPriorityLow); return true;
    default: return false;
  }
}

void CUsagelensView::SetPriority(int priority) {
  // Read afresh instead of kept from the fill, so lines for applications outside the list, and
  // changes made to the file since, are carried over.
  ApplicationPriorities priorities = ReadApplicationPriorities(m_ports.prioritiesPath);
  viewers::ListModel& list = m_ports.frame.List();
  for (int row : list.SelectedRows()) {
    priorities[list.Text(row, kPathColumn)] = priority;
    list.SetText(row, kValueColumn, Decimal(priority));
  }
  // Written once after the loop, with all selected rows changed together.
  WriteApplicationPriorities(m_ports.prioritiesPath, priorities);
}

}  // namespace zv::usagelens
