/*
 * Each record of a driver reply first gets its application id in place of the process id, and is
 * then either added to the held record with the same file name and application or appended. The
 * search is linear over the held records, with the name hash sparing most string work. Replies are
 * changed in place, so the caller cannot convert the same one twice.
 */
#include "service/journal_buffer.h"

#include "platform/base/upcase.h"

#include <cstring>
#include <string>

namespace zv {

namespace {

constexpr std::int32_t kBootApplication = 2;
// The control panel's reads of its own program are not worth caching.
constexpr char16_t kExcludedName[] = u"ZENVAROCP.EXE";

// The NUL-terminated name, copied out so that no pointer into the packed record is taken.
std::u16string FullNameOf(const DioJornalRecord& record) {
  // A name may fill the whole field without a NUL, so the search for its end is bounded by the
  // field's size.
  WCHAR name[DIO_PATH_CHARS];
  std::memcpy(name, reinterpret_cast<const BYTE*>(&record) + offsetof(DioJornalRecord, FullName), sizeof name);
  std::size_t length = 0;
  while (length < DIO_PATH_CHARS && name[length] != u'\0') ++length;
  return std::u16string(name, length);
}

// Looks at the part after the last backslash, or after the last colon when there is none, ignoring
// case; it is enough that this part ends in the excluded name.
bool IsExcluded(const std::u16string& fullName) {
  std::size_t cut = fullName.rfind(u'\\');
  if (cut == std::u16string::npos) cut = fullName.rfind(u':');
  const std::u16string name = Upcase(cut == std::u16string::npos ? fullName : fullName.substr(cut + 1));
  const std::u16string_view excluded(kExcludedName);
  return name.size() >= excluded.size() && name.compare(name.size() - excluded.size(), excluded.size(), excluded) == 0;
}

}  // namespace

DioJornalRecord* JournalBuffer::FindSame(const DioJornalRecord& record) {
  std::u16string name;
  for (DioJornalRecord& held : m_records) {
    // Equal hashes do not prove equal names, so the full names are compared as well.
    if (held.NameHash != record.NameHash || held.ProcessId != record.ProcessId) continue;
    if (name.empty()) name = FullNameOf(record);
    if (FullNameOf(held) == name) return &held;
  }
  return nullptr;
}

void JournalBuffer::ConvertJournalRecords(DioJornalRecord* reply, std::size_t count,
                                          const std::function<std::int32_t(ULONG)>& processToApplication,
                                          bool firstPass) {
  for (std::size_t i = 0; i < count; ++i) {
    DioJornalRecord& record = reply[i];
    if (record.ReadCount == 0) continue;
    // Must come before FindSame, because held records carry application ids; two processes of one
    // application thus share a record.
    record.ProcessId = static_cast<ULONG>(firstPass ? kBootApplication : processToApplication(record.ProcessId));
    if (DioJornalRecord* held = FindSame(record)) {
      // The newest file id wins while the counters add up: 3 reads held and 2 new ones make 5. Of
      // the flags only bit 0 is carried over.
      held->FileId = record.FileId;
      held->ReadBytes += record.ReadBytes;
      held->ReadCount += record.ReadCount;
      held->Flags |= record.Flags & 1u;
      continue;
    }
    if (IsExcluded(FullNameOf(record))) continue;
    // Clear keeps the memory, so this reservation happens once.
    if (m_records.capacity() == 0) m_records.reserve(CAPACITY);
    m_records.push_back(record);
  }
}

}  // namespace zv
