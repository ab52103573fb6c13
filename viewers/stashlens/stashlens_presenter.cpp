/*
 * Shows one cache file's entries in a list and runs the user's commands on them. OnCreate reads
 * the tables once into m_records and gives each row its record's index as item data, so a row
 * still leads to its entry after sorting. Commands that work on the tables read them anew from
 * disk and address them by the record's EntryIndex, which may no longer fit what they find.
 * Results go into the status column or a message box, and the list is not rebuilt afterwards.
 */
#include "viewers/stashlens/stashlens_presenter.h"

#include "common/handle_holder.h"
#include "common/name_part.h"
#include "common/sector_size.h"
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "viewers/stashlens/cache_edits.h"
#include "viewers/stashlens/content_check.h"
#include "viewers/stashlens/exclude_rule.h"
#include "ui/resource_string.h"
#include "viewers/stashlens/stashlens_ids.h"

#include <algorithm>
#include <cstdlib>

namespace zv {

namespace {

// Caching is stopped for the object's life: it is on again however the command returns.
class CachingPause {
 public:
  explicit CachingPause(CachingSwitch& caching) : m_caching(caching) { m_caching.Stop(); }
  ~CachingPause() { m_caching.Resume(); }
  // A copy would call Resume a second time for a single Stop.
  CachingPause(const CachingPause&) = delete;
  CachingPause& operator=(const CachingPause&) = delete;

 private:
  CachingSwitch& m_caching;
};

// Reads a cache file's tables through CacheFile::Open; `keep`, when given, keeps the unbuffered handle. A file
// of another version has no tables to work on.
bool OpenTables(const std::u16string& path, CacheFile& cacheFile, HandleHolder* keep = nullptr) {
  // Without `keep` the handle goes into this local holder and lasts only for the call; the tables
  // stay in `cacheFile`.
  HandleHolder local;
  HandleHolder& file = keep ? *keep : local;
  file.Set(cacheFile.Open(path.c_str(), false));
  return file.IsValid() && cacheFile.Header.Version == CACHE_FILE_VERSION;
}

}  // namespace

// m_list is bound through m_ports because the parameter has been moved from by then; this needs
// m_ports to be declared before m_list.
CStashlensView::CStashlensView(std::u16string cachePath, Ports ports)
    : m_cachePath(std::move(cachePath)), m_ports(std::move(ports)), m_list(m_ports.Frame.List()) {}

void CStashlensView::PrintOpenFailure() { m_ports.Print(u"Failed to open:\n" + m_cachePath + u"\n"); }

const CacheRow& CStashlensView::Record(int row) const {
  // at() throws when the item data is not an index into m_records.
  return m_records.at(static_cast<std::size_t>(m_list.Data(row)));
}

void CStashlensView::SetStatus(int row, const std::u16string& text) { m_list.SetText(row, kColStatus, text); }

void CStashlensView::OnCreate() {
  // The columns come before the file is read, so after a failure the viewer shows its headers over
  // an empty list.
  for (int column = 0; column < kColumnCount; ++column)
    m_list.InsertColumn(ui::ResourceString(kColumnHeaderIds[column]), kColumnWidths[column]);
  CacheFile cacheFile;
  HandleHolder file;
  if (!ReadCacheDirectoryBuffered(m_cachePath, cacheFile, file)) {
    PrintOpenFailure();
    return;
  }
  // The tables are in memory now, so the file need not stay open behind the message box or while
  // the rows are built.
  file.Close();
  if (cacheFile.Header.Version != CACHE_FILE_VERSION) {
    m_ports.Frame.ShowMessage(ui::ResourceString(IDS_UNSUPPORTED_VERSION), ui::MessageIcon::Error);
    return;
  }
  m_records = BuildRows(cacheFile);
  for (std::size_t i = 0; i < m_records.size(); ++i) {
    const auto& texts = m_records[i].Texts;
    m_list.InsertRow(std::vector<std::u16string>(texts.begin(), texts.end()), i);
  }
}

void CStashlensView::OnColumnClick(int column) {
  if (column < 0 || column >= kColumnCount) return;
  m_list.SortByColumn(column, [this, column](int row) {
    // Without a numeric key the row sorts by the text in the list, not in the record, because
    // SetStatus changes only the list.
    return NumberSortKey(Record(row), column).value_or(viewers::TextSortKey(m_list.Text(row, column)));
  });
}

void CStashlensView::OnDoubleClick(int row) {
  if (row < 0 || row >= m_list.RowCount()) return;
  // The name follows the switch with no space: S:\a.bin gives /fileS:\a.bin.
  m_ports.Programs.StartStatisticsViewer(u"/file" + m_list.Text(row, kColName));
}

void CStashlensView::OnContextMenu(ui::Point screen) {
  // Each id serves twice, as the string resource of the item's text and as the command OnCommand
  // handles.
  m_ports.Frame.TrackPopupMenu({{ui::ResourceString(ID_EXCLUDE_BY_MASK), ID_EXCLUDE_BY_MASK},
                                {ui::ResourceString(ID_EXCLUDE_BY_PATH), ID_EXCLUDE_BY_PATH}},
                               screen);
}

bool CStashlensView::OnCommand(UINT id) {
  switch (id) {
    case ID_VERIFY_CONTENT: VerifyContent(); return true;
    case ID_COMPARE_WITH_SOURCES: CompareWithSources(); return true;
    case ID_CHECK_TABLES: CheckTables(); return true;
    case ID_SAVE_CONTENT: SaveContent(); return true;
    case ID_COMPARE_WITH_CACHE_FILE: CompareWithCacheFile(); return true;
    case ID_MARK_FOR_DELETION: MarkForDeletion(); return true;
    case ID_EMPTY_CACHE_FILE: EmptyCacheFile(); return true;
    case ID_EXCLUDE_BY_MASK: ExcludeSelected(true); return true;
    case ID_EXCLUDE_BY_PATH: ExcludeSelected(false); return true;
    default: return false;
  }
}

void CStashlensView::VerifyContent() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  HandleHolder file;
  if (!ReadCacheDirectoryBuffered(m_cachePath, cacheFile, file)) {
    PrintOpenFailure();
    return;
  }
  CompareBuffers buffers;
  // Without its buffers the command ends silently and the statuses stay as they were.
  if (!buffers.Ready()) return;
  for (int row : m_list.SelectedRows())
    SetStatus(row, VerifyEntry(cacheFile, file.Get(), Record(row).EntryIndex, buffers));
}

void CStashlensView::CompareWithSources() {
  CacheFile cacheFile;
  // No handle is kept, as the comparison needs only the tables and the source files, not the
  // cached data.
  if (!OpenTables(m_cachePath, cacheFile)) return;
  for (int row : m_list.SelectedRows()) SetStatus(row, CompareEntryWithSource(cacheFile, Record(row).EntryIndex));
}

void CStashlensView::CheckTables() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  if (!OpenTables(m_cachePath, cacheFile)) return;
  // False can mean overlapping runs of pages or just a set CF_NOTVALID flag; both give the same
  // message.
  if (TablesConsistent(cacheFile))
    m_ports.Frame.ShowMessage(ui::ResourceString(IDS_TABLES_CONSISTENT), ui::MessageIcon::Information);
  else
    m_ports.Frame.ShowMessage(ui::ResourceString(IDS_TABLES_INCONSISTENT), ui::MessageIcon::Error);
}

void CStashlensView::SaveContent() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  HandleHolder file;
  if (!OpenTables(m_cachePath, cacheFile, &file)) return;
  // The kept handle is unbuffered, and Windows requires aligned memory for reads through such a
  // handle.
  AlignedBuffer buffer(kSavePiece);
  if (!buffer.Data()) return;
  for (int row : m_list.SelectedRows()) {
    const std::uint32_t index = Record(row).EntryIndex;
    // Entries that are gone from the fresh tables or hold no data are passed over before the user
    // is asked for a file name.
    if (index >= cacheFile.EntryTable.size() || cacheFile.EntryTable[index].FileSize == 0) continue;
    ui::SaveFileRequest request;
    request.proposedName = NamePart(cacheFile.NameTable[index]);
    const std::optional<std::u16string> output = m_ports.Files.SaveFile(request);
    // A cancelled dialog or a failed save leaves the row's status alone, and the loop goes on to
    // the next row.
    if (output && SaveEntry(cacheFile, file.Get(), index, *output, buffer)) SetStatus(row, u"S");
  }
}

void CStashlensView::CompareWithCacheFile() {
  const std::optional<std::u16string> other = m_ports.Files.OpenFile(ui::OpenFileRequest{});
  if (!other) return;
  CacheFile otherFile;
  if (!OpenTables(*other, otherFile)) return;
  // Every row is looked up, selected or not, and a row that is found loses its earlier status.
  for (int row = 0; row < m_list.RowCount(); ++row) {
    const std::string id = Utf16ToUtf8(m_list.Text(row, kColId));
    // The id column holds hexadecimal text, so "1F" is looked up as 31.
    const std::uint64_t fileId = std::strtoull(id.c_str(), nullptr, 16);
    SetStatus(row, HoldsFileId(otherFile, fileId) ? u"" : kNotExist);
  }
}

void CStashlensView::MarkForDeletion() {
  if (m_ports.Frame.ShowMessage(ui::ResourceString(IDS_MARK_FOR_DELETION), ui::MessageIcon::Question,
                                ui::MessageButtons::YesNo) != ui::MessageAnswer::Yes)
    return;
  CacheFile cacheFile;
  HandleHolder file;
  if (!OpenTablesForUpdate(m_cachePath, cacheFile, file)) {
    m_ports.Frame.ShowMessage(ui::ResourceString(IDS_UPDATE_HEADERS_FAILED), ui::MessageIcon::Error);
    return;
  }
  for (int row : m_list.SelectedRows()) {
    const std::uint32_t index = Record(row).EntryIndex;
    if (index >= cacheFile.EntryTable.size()) continue;
    // The index comes from the time the list was filled. Another entry may have that place now, so
    // the names must still agree, apart from case, before anything is marked.
    if (Upcase(m_list.Text(row, kColName)) != Upcase(cacheFile.NameTable[index])) continue;
    // Zero is the mark itself: it no longer equals the source's write time, and a comparison with
    // the source then reports the time as different.
    cacheFile.EntryTable[index].LastWriteTime = 0;
    SetStatus(row, u"D");
  }
  CachingPause pause(m_ports.Caching);
  if (!cacheFile.WriteDirectory(file.Get()))
    m_ports.Frame.ShowMessage(ui::ResourceString(IDS_UPDATE_HEADERS_FAILED), ui::MessageIcon::Error);
}

// The sector size becomes the new page size, so the 8192 pages kept for the directory take 4 MiB
// at 512 bytes. The old rows stay listed, but their indexes then lie beyond the emptied tables.
void CStashlensView::EmptyCacheFile() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  HandleHolder file;
  // Nothing is written from tables that were not read, nor a free extent the file cannot hold.
  if (!OpenTablesForUpdate(m_cachePath, cacheFile, file) ||
      !EmptyTables(cacheFile, GetSectorSize(m_cachePath.c_str())) || !cacheFile.WriteDirectory(file.Get()))
    m_ports.Frame.ShowMessage(ui::ResourceString(IDS_UPDATE_HEADERS_FAILED), ui::MessageIcon::Error);
}

void CStashlensView::ExcludeSelected(bool byMask) {
  const std::vector<int> selected = m_list.SelectedRows();
  if (selected.empty()) return;
  // Only the first selected row supplies the rule, however many are selected.
  const std::optional<std::u16string> rule = ExcludeRule(m_list.Text(selected.front(), kColName), byMask);
  if (!rule) return;
  const std::optional<std::u16string> edited = m_ports.Exclude.EditRule(*rule);
  // A longer rule is cut, so of 300 characters the first 259 are stored; a shorter one passes
  // whole.
  if (edited) AppendExcludeRule(edited->substr(0, 259));
}

}  // namespace zv
