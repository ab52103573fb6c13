/*
 * Keeps four parallel tables, one row per cached file, in step with the list of free page runs. A
 * file leaves in two stages: DeleteCachedEntry only marks its row, so the other rows keep their
 * indexes, and FreeCachedEntry later erases the row and gives its pages back, where
 * MergeFreeExtent joins them to runs they touch. A LastWriteTime of 0 is the mark by which
 * PurgeDisabledEntries finds the rows still to be freed.
 */
#include "service/cache_device.h"

namespace zv {

namespace {

template <class T>
void EraseAt(std::vector<T>& table, std::size_t index) {
  if (index < table.size()) table.erase(table.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

int CCacheDevice::FindCachedFile(BestRecord& record) {
  if (!m_cacheFile) return -1;
  CacheFile& cf = *m_cacheFile;
  for (std::size_t row = 0; row < cf.EntryTable.size(); ++row) {
    // Name hash and StatId pick the row, and the first match decides; size and time then tell only
    // whether it is current.
    if (cf.NameHashTable[row] != record.NameHash || cf.StatIdTable[row] != record.StatId) continue;
    const CacheEntry& entry = cf.EntryTable[row];
    if (entry.FileSize == record.FileSize && entry.LastWriteTime == record.LastWriteTime) {
      record.FileId = entry.FileId;
      return static_cast<int>(row);
    }
    DeleteCachedEntry(row);
    return -1;
  }
  return -1;
}

void CCacheDevice::DeleteCachedEntry(std::size_t row) {
  if (!m_cacheFile || row >= m_cacheFile->EntryTable.size()) return;
  CacheFile& cf = *m_cacheFile;
  CacheEntry& entry = cf.EntryTable[row];
  entry.LastWriteTime = 0;
  cf.NameTable[row] = u"Deleted Entry";
  // The run keeps its pages until the row is freed.
  entry.FileSize = static_cast<std::uint32_t>(PagesOf(entry.FileSize) * PageSize());
  cf.NameHashTable[row] = 0;
  entry.FileId = 0;
}

bool CCacheDevice::FreeCachedEntry(std::size_t row) {
  if (!m_cacheFile || row >= m_cacheFile->EntryTable.size()) return false;
  CacheFile& cf = *m_cacheFile;
  const CacheEntry& entry = cf.EntryTable[row];
  // Pushed before the erasures: entry refers into EntryTable and would name the next row
  // afterwards.
  cf.FreeList.push_back({entry.StartPage, static_cast<std::uint32_t>(PagesOf(entry.FileSize))});
  EraseAt(cf.EntryTable, row);
  EraseAt(cf.NameTable, row);
  EraseAt(cf.NameHashTable, row);
  EraseAt(cf.StatIdTable, row);
  cf.Header.EntryCount -= 1;
  cf.Header.ExtentCount += 1;
  MergeFreeExtent(cf.FreeList.size() - 1);
  return true;
}

void CCacheDevice::PurgeDisabledEntries() {
  if (!m_cacheFile) return;
  for (std::size_t row = 0; row < m_cacheFile->EntryTable.size();) {
    // No step forward after a free, since the next row has slid into this index.
    if (m_cacheFile->EntryTable[row].LastWriteTime == 0) FreeCachedEntry(row);
    else ++row;
  }
}

bool CCacheDevice::RemoveFreeExtent(std::size_t index) {
  if (!m_cacheFile || index >= m_cacheFile->FreeList.size()) return false;
  EraseAt(m_cacheFile->FreeList, index);
  m_cacheFile->Header.ExtentCount -= 1;
  return true;
}

bool CCacheDevice::MergeFreeExtent(std::size_t index) {
  if (!m_cacheFile || index >= m_cacheFile->FreeList.size()) return false;
  std::vector<FreeExtent>& list = m_cacheFile->FreeList;
  const std::uint64_t start = list[index].StartPage;
  const std::uint64_t count = list[index].PageCount;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i == index) continue;  // an empty extent would otherwise meet itself
    FreeExtent& other = list[i];
    // With {10, 5} in the list, a new {15, 3} meets it here (10 + 5 = 15) and the two become {10,
    // 8}.
    if (std::uint64_t(other.StartPage) + other.PageCount == start) {
      other.PageCount += static_cast<std::uint32_t>(count);
    } else if (other.StartPage == start + count) {
      other.StartPage = static_cast<std::uint32_t>(start);
      other.PageCount += static_cast<std::uint32_t>(count);
    } else {
      continue;
    }
    // Removal shifts later extents down by one, hence i - 1 below. Each merge shortens the list,
    // so the recursion ends.
    RemoveFreeExtent(index);
    // The grown extent may now touch one on its other side.
    MergeFreeExtent(i > index ? i - 1 : i);
    return true;
  }
  return false;
}

}  // namespace zv
