// Collecting: the activity of the entries, as records for the service, into the reply buffer.
#include <cstring>

#include "driver/change_journal.h"

namespace {

ULONG RecordFlags(ULONG operations) {
  ULONG flags = 0;
  if (operations & FE_OP_MASK & ~FE_OP_READ_KINDS) flags |= zv::DIO_JR_OTHER_ACTIVITY;
  if (operations & FE_OP_READ_FROM_CACHE) flags |= zv::DIO_JR_READ_FROM_CACHE;
  if (operations & FE_OP_READ_FROM_SOURCE) flags |= zv::DIO_JR_UNCACHED_READ_TO_SOURCE;
  if (operations & FE_OP_READ_SENT_TO_SOURCE) flags |= zv::DIO_JR_CACHED_READ_TO_SOURCE;
  return flags;
}

}  // namespace

void CChangeJournal::Collect() {
  m_reply->Count = 0;
  for (ULONG i = 0; i < m_count && m_reply->Count < zv::DIO_JORNAL_RECORDS; ++i) {
    CFileEntry* entry = m_slots[i].Entry;
    const ULONG operations = entry->TakeOperations();
    if (operations != 0) AddRecords(m_slots[i], operations);
    // The entry moved in from the end waits for a later collection.
    if (entry->HasState(FE_CONTEXT_REMOVED)) RemoveSlot(i);
  }
}

void CChangeJournal::AddRecords(const CJornalEntry& slot, ULONG operations) {
  zv::DioJornalRecord& record = m_reply->Records[m_reply->Count];
  std::memset(&record, 0, sizeof record);
  CFileEntry* entry = slot.Entry;
  if (!slot.GetFullName(m_volumes, record.FullName)) {
    entry->TakeReads();  // a file no path names: its activity of this period goes
    return;
  }
  const CFileEntry::Collected reads = entry->TakeReads();
  record.FileId = entry->FileId();
  record.LastWriteTime = static_cast<ULONGLONG>(entry->LastWriteTime());
  record.FileSize = static_cast<ULONG>(entry->FileSize());
  record.NameHash = entry->NameHash();
  record.ReadCount = reads.Reads;
  record.ReadBytes = reads.Bytes;
  record.ProcessId = entry->Requestor();
  record.FirstReadOrder = entry->FirstReadOrder();
  record.Flags = RecordFlags(operations);
  ++m_reply->Count;

  // Processes started in the last seconds are credited with every file read meanwhile.
  const ULONG kept = m_keptProcesses.SlotCount();
  for (ULONG k = 0; k < kept && m_reply->Count < zv::DIO_JORNAL_RECORDS; ++k) {
    const ULONG processId = m_keptProcesses.ProcessIdOfSlot(k);
    if (processId == 0 || processId == record.ProcessId) continue;
    zv::DioJornalRecord& copy = m_reply->Records[m_reply->Count++];
    copy = record;
    copy.ProcessId = processId;
  }
}
