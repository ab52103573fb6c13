/*
 * Merges journal replies into a list of files in first-seen order, with a map from name hash and
 * name to the list position, and prints that list as text.
 */
#include "speedcheck/measure/files_read.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace zv::measure {

namespace {

std::u16string RecordName(const DioJornalRecord& record) {
  // The search stops at the array's end, so a name that fills it without a terminator is taken
  // whole.
  const WCHAR* name = record.FullName;
  return std::u16string(name, std::find(name, name + DIO_PATH_CHARS, u'\0'));
}

// The hash takes two code units in front of the name: 0x12345678 gives 0x1234, 0x5678. That fixed
// length keeps different pairs from sharing a key.
std::u16string IndexKey(ULONG nameHash, const std::u16string& name) {
  return std::u16string{static_cast<char16_t>(nameHash >> 16), static_cast<char16_t>(nameHash & 0xFFFF)} + name;
}

}  // namespace

void FilesRead::MergeJournalRecords(const DioJornalRecord* records, ULONG count) {
  std::unordered_set<std::size_t> inThisReply;
  for (ULONG i = 0; i < std::min<ULONG>(count, DIO_JORNAL_RECORDS); ++i) {
    const DioJornalRecord& record = records[i];
    std::u16string name = RecordName(record);
    const ULONG nameHash = record.NameHash;
    const auto [at, added] = m_index.try_emplace(IndexKey(nameHash, name), m_files.size());
    if (!inThisReply.insert(at->second).second) continue;
    if (added) {
      m_files.push_back({std::move(name), nameHash, record.FileId, record.ReadBytes, record.ReadCount, record.Flags});
      continue;
    }
    FileRead& file = m_files[at->second];
    file.FileId = record.FileId;
    file.ReadBytes += record.ReadBytes;
    file.ReadCount += record.ReadCount;
    // Later records can add bit 0 only; the other bits stay as the first record had them.
    file.Flags |= record.Flags & 1;
  }
}

std::u16string FilesRead::Text() const {
  std::u16string text;
  for (const FileRead& file : m_files) {
    const std::string bytes = std::to_string(file.ReadBytes);
    text += std::u16string(bytes.begin(), bytes.end()) + u" " + file.FullName + u"\n";
  }
  return text;
}

}  // namespace zv::measure
