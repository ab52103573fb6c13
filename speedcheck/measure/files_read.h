// The files the cached runs of a speed check read: the journal records merged into one entry per file, with the
// bytes of every collection added up.
#pragma once

#include "driver/control_records.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace zv::measure {

struct FileRead {
  std::u16string FullName;
  ULONG NameHash = 0;
  ULONGLONG FileId = 0;
  ULONGLONG ReadBytes = 0;  // a record's own count has 32 bits; the sum over the runs needs more
  ULONG ReadCount = 0;
  ULONG Flags = 0;
};

class FilesRead {
 public:
  // The records of one journal reply. A record of a file seen before (same name hash, same name by code unit)
  // adds its reads to that file's entry and takes its id; any other is appended. Within one reply the driver
  // repeats a file's record for each process it credits with the read, so only the first of them counts. At
  // most a reply's capacity is read.
  void MergeJournalRecords(const DioJornalRecord* records, ULONG count);
  const std::vector<FileRead>& Files() const { return m_files; }
  // filesread.txt: one line "<bytes read> <full name>" per file, in the order they were first seen.
  std::u16string Text() const;

 private:
  std::vector<FileRead> m_files;
  std::unordered_map<std::u16string, std::size_t> m_index;  // name hash and name -> entry
};

}  // namespace zv::measure
