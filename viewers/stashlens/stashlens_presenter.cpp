#include "viewers/stashlens/stashlens_presenter.h"

#include "common/handle_holder.h"
#include "common/sector_size.h"
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "viewers/stashlens/cache_edits.h"
#include "viewers/stashlens/content_check.h"
#include "viewers/stashlens/exclude_rule.h"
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
  CachingPause(const CachingPause&) = delete;
  CachingPause& operator=(const CachingPause&) = delete;

 private:
  CachingSwitch& m_caching;
};

// Reads a cache file's tables through CacheFile::Open; `keep`, when given, keeps the unbuffered handle. A file
// of another version has no tables to work on.
bool OpenTables(const std::u16string& path, CacheFile& cacheFile, HandleHolder* keep = nullptr) {
  HandleHolder local;
  HandleHolder& file = keep ? *keep : local;
  file.Set(cacheFile.Open(path.c_str(), false));
  return file.IsValid() && cacheFile.Header.Version == CACHE_FILE_VERSION;
}

std::u16string NamePart(const std::u16string& name) {
  const std::size_t slash = name.rfind(u'\\');
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

}  // namespace

CStashlensView::CStashlensView(std::u16string cachePath, Ports ports)
    : m_cachePath(std::move(cachePath)), m_ports(std::move(ports)) {}

void CStashlensView::PrintOpenFailure() { m_ports.Print(u"Failed to open:\n" + m_cachePath + u"\n"); }

void CStashlensView::ShowMessage(unsigned textId, ui::MessageIcon icon) {
  ui::MessageRequest request;
  request.text = m_ports.LoadString(textId);
  request.caption = m_ports.LoadString(IDS_STASHLENS_TITLE);
  request.icon = icon;
  m_ports.Messages.ShowMessage(request);
}

void CStashlensView::SetStatus(std::size_t row, const std::u16string& text) {
  m_rows[row].Texts[kColStatus] = text;
  m_ports.List.SetStatus(row, text);
}

void CStashlensView::OnCreate() {
  CacheFile cacheFile;
  HandleHolder file;
  if (!ReadCacheDirectoryBuffered(m_cachePath, cacheFile, file)) {
    PrintOpenFailure();
    return;
  }
  file.Close();
  if (cacheFile.Header.Version != CACHE_FILE_VERSION) {
    ShowMessage(IDS_UNSUPPORTED_VERSION, ui::MessageIcon::Error);
    return;
  }
  m_rows = BuildRows(cacheFile);
  m_ports.List.ShowRows(m_rows);
}

void CStashlensView::OnColumnClick(int column) {
  if (column < 0 || column >= kColumnCount) return;
  if (column == m_sortColumn) {
    m_sortDirection = -m_sortDirection;
  } else {
    m_sortColumn = column;
    m_sortDirection = 1;
    for (CacheRow& row : m_rows) row.SortKey = SortKeyOf(row, column);
  }
  const int direction = m_sortDirection;
  std::stable_sort(m_rows.begin(), m_rows.end(), [direction](const CacheRow& a, const CacheRow& b) {
    return direction > 0 ? a.SortKey < b.SortKey : b.SortKey < a.SortKey;
  });
  m_ports.List.ShowRows(m_rows);
}

void CStashlensView::OnDoubleClick(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return;
  m_ports.Programs.StartStatisticsViewer(u"/file" + m_rows[static_cast<std::size_t>(row)].Texts[kColName]);
}

bool CStashlensView::OnCommand(unsigned id) {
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
  if (!buffers.Ready()) return;
  for (std::size_t row : m_ports.List.SelectedRows())
    SetStatus(row, VerifyEntry(cacheFile, file.Get(), m_rows[row].EntryIndex, buffers));
}

void CStashlensView::CompareWithSources() {
  CacheFile cacheFile;
  if (!OpenTables(m_cachePath, cacheFile)) return;
  for (std::size_t row : m_ports.List.SelectedRows())
    SetStatus(row, CompareEntryWithSource(cacheFile, m_rows[row].EntryIndex));
}

void CStashlensView::CheckTables() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  if (!OpenTables(m_cachePath, cacheFile)) return;
  if (TablesConsistent(cacheFile))
    ShowMessage(IDS_TABLES_CONSISTENT, ui::MessageIcon::Information);
  else
    ShowMessage(IDS_TABLES_INCONSISTENT, ui::MessageIcon::Error);
}

void CStashlensView::SaveContent() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  HandleHolder file;
  if (!OpenTables(m_cachePath, cacheFile, &file)) return;
  AlignedBuffer buffer(kSavePiece);
  if (!buffer.Data()) return;
  for (std::size_t row : m_ports.List.SelectedRows()) {
    const std::uint32_t index = m_rows[row].EntryIndex;
    if (index >= cacheFile.EntryTable.size() || cacheFile.EntryTable[index].FileSize == 0) continue;
    ui::SaveFileRequest request;
    request.proposedName = NamePart(cacheFile.NameTable[index]);
    const std::optional<std::u16string> output = m_ports.Files.SaveFile(request);
    if (output && SaveEntry(cacheFile, file.Get(), index, *output, buffer)) SetStatus(row, u"S");
  }
}

void CStashlensView::CompareWithCacheFile() {
  const std::optional<std::u16string> other = m_ports.Files.OpenFile(ui::OpenFileRequest{});
  if (!other) return;
  CacheFile otherFile;
  if (!OpenTables(*other, otherFile)) return;
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    const std::string id = Utf16ToUtf8(m_rows[row].Texts[kColId]);
    const std::uint64_t fileId = std::strtoull(id.c_str(), nullptr, 16);
    SetStatus(row, HoldsFileId(otherFile, fileId) ? u"" : kNotExist);
  }
}

void CStashlensView::MarkForDeletion() {
  ui::MessageRequest question;
  question.text = m_ports.LoadString(IDS_MARK_FOR_DELETION);
  question.caption = m_ports.LoadString(IDS_STASHLENS_TITLE);
  question.icon = ui::MessageIcon::Question;
  question.buttons = ui::MessageButtons::YesNo;
  if (m_ports.Messages.ShowMessage(question) != ui::MessageAnswer::Yes) return;
  CacheFile cacheFile;
  if (!OpenTables(m_cachePath, cacheFile)) return;
  for (std::size_t row : m_ports.List.SelectedRows()) {
    const std::uint32_t index = m_rows[row].EntryIndex;
    if (index >= cacheFile.EntryTable.size()) continue;
    if (Upcase(m_rows[row].Texts[kColName]) != Upcase(cacheFile.NameTable[index])) continue;
    cacheFile.EntryTable[index].LastWriteTime = 0;
    SetStatus(row, u"D");
  }
  CachingPause pause(m_ports.Caching);
  if (!WriteCacheDirectoryShared(m_cachePath, cacheFile))
    ShowMessage(IDS_UPDATE_HEADERS_FAILED, ui::MessageIcon::Error);
}

void CStashlensView::EmptyCacheFile() {
  CachingPause pause(m_ports.Caching);
  CacheFile cacheFile;
  // Nothing is written from tables that were not read, nor a free extent the file cannot hold.
  if (!OpenTables(m_cachePath, cacheFile) || !EmptyTables(cacheFile, GetSectorSize(m_cachePath.c_str())) ||
      !WriteCacheDirectoryShared(m_cachePath, cacheFile))
    ShowMessage(IDS_UPDATE_HEADERS_FAILED, ui::MessageIcon::Error);
}

void CStashlensView::ExcludeSelected(bool byMask) {
  const std::vector<std::size_t> selected = m_ports.List.SelectedRows();
  if (selected.empty()) return;
  const std::optional<std::u16string> rule = ExcludeRule(m_rows[selected.front()].Texts[kColName], byMask);
  if (!rule) return;
  const std::optional<std::u16string> edited = m_ports.Exclude.EditRule(*rule);
  if (edited) AppendExcludeRule(edited->substr(0, 259));
}

}  // namespace zv
