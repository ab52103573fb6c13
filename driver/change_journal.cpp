/*
 * Passes work to the journal as messages: callers allocate and queue them, and the processor hands
 * each to OnMessage, which acts on it and frees it. A message that names a file entry owns one
 * reference on it until it is freed. Adding and verifying do not wait for the result, while
 * GetData waits for m_collected before it copies m_reply. Initialize has to succeed first, and the
 * destructor stops the processor before the slots are freed.
 */
#include "driver/change_journal.h"

#include <cstring>

#include "driver/driver_pool.h"
#include "driver/lookaside_lists.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "platform/nt/irql.h"

namespace {

CJornalEntry* NewMessage(CFileEntry* entry, ULONG type) {
  auto* message = static_cast<CJornalEntry*>(g_Lists.JournalMessages->Allocate(sizeof(CJornalEntry)));
  if (message != nullptr) *message = CJornalEntry{entry, type};
  return message;
}

// Serves handled messages and those that could not be queued, so the reference from RequestAdd is
// dropped either way. Collect and verify messages have no entry.
void FreeMessage(CJornalEntry* message) {
  if (message->Entry != nullptr) message->Entry->ReleaseRef();
  g_Lists.JournalMessages->Free(message);
}

}  // namespace

CChangeJournal::CChangeJournal(CVolumeInfo& volumes, CKeptProcesses& keptProcesses, CJournalCacheLink& cacheManager)
    : m_volumes(volumes), m_keptProcesses(keptProcesses), m_cacheManager(cacheManager) {
  KeInitializeEvent(&m_collected, NotificationEvent, FALSE);
  ExInitializeFastMutex(&m_collectors);
}

CChangeJournal::~CChangeJournal() {
  m_processor.Stop();
  Free();
}

// Each used slot holds a reference on its entry, given back here after the FE_IN_JOURNAL mark is
// cleared. The pointers end as null, so the destructor frees nothing twice after a failed
// Initialize.
void CChangeJournal::Free() {
  for (ULONG i = 0; m_slots != nullptr && i < m_count; ++i) {
    m_slots[i].Entry->ClearState(FE_IN_JOURNAL);
    m_slots[i].Entry->ReleaseRef();
  }
  m_count = 0;
  ZvFreePool(m_slots);
  ZvFreePool(m_hashes);
  ZvFreePool(m_reply);
  m_slots = nullptr;
  m_hashes = nullptr;
  m_reply = nullptr;
}

bool CChangeJournal::Initialize() {
  PAGED_CODE();
  if (m_slots != nullptr) return false;
  m_lastCollection.store(TimeBaseNow());
  m_slots = static_cast<CJornalEntry*>(ZvAllocatePool(JOURNAL_SLOTS * sizeof(CJornalEntry)));
  m_hashes = static_cast<ULONG*>(ZvAllocatePool(JOURNAL_SLOTS * sizeof(ULONG), true));
  m_reply = static_cast<zv::DioJornal*>(ZvAllocatePool(sizeof(zv::DioJornal), true));
  if (m_slots == nullptr || m_hashes == nullptr || m_reply == nullptr) {
    Free();
    return false;
  }
  std::memset(m_slots, 0, JOURNAL_SLOTS * sizeof(CJornalEntry));
  std::memset(m_hashes, 0, JOURNAL_SLOTS * sizeof(ULONG));
  std::memset(m_reply, 0, sizeof(zv::DioJornal));
  // Comes last because OnMessage works on the arrays, which must be allocated and zeroed by then.
  if (!m_processor.Initialize(JOURNAL_SLOTS, &OnMessage, this)) {
    Free();
    return false;
  }
  return true;
}

bool CChangeJournal::Queue(CJornalEntry* message) {
  if (m_processor.Queue(message)) return true;
  FreeMessage(message);
  return false;
}

bool CChangeJournal::RequestAdd(CFileEntry* entry) {
  CJornalEntry* message = NewMessage(entry, JE_TAKE_IN);
  if (message == nullptr) {
    etrace.Write(TRACE_ERROR, "CChangeJournal:RequestAdd: Cannot allocate CJornalEntry\n");
    return false;
  }
  // The reference is taken before queueing, as the message may be handled and freed before Queue
  // returns.
  entry->AddRef();
  return Queue(message);
}

void CChangeJournal::RequestCacheVerify() {
  CJornalEntry* message = NewMessage(nullptr, JE_VERIFY);
  if (message == nullptr) {
    etrace.Write(TRACE_ERROR, "CChangeJournal:RequestCacheVerify: Cannot allocate CJornalEntry\n");
    return;
  }
  Queue(message);
}

NTSTATUS CChangeJournal::GetData(zv::DioJornal& reply) {
  // The fast mutex and the timed wait below both require APC_LEVEL or lower.
  if (KeGetCurrentIrql() > APC_LEVEL) {
    etrace.Write(TRACE_WARNING, "CChangeJournal:GetData: Too high IRQL\n");
    return STATUS_INVALID_LEVEL;
  }
  m_lastCollection.store(TimeBaseNow());
  m_cacheManager.SetIdlePeriods(0);

  // Collectors take turns, so that no two share the reply buffer; each waits at most for the one before it.
  ExAcquireFastMutex(&m_collectors);
  if (RequestInfo()) {
    reply.Count = m_reply->Count;
    std::memcpy(reply.Records, m_reply->Records, reply.Count * sizeof(zv::DioJornalRecord));
    // Cleared only once the records are copied, and still under the mutex. After a timeout it
    // stays set for the next collector.
    m_collectionPending = false;
  } else {
    etrace.Write(TRACE_WARNING, "CChangeJournal:GetData: Timeout collecting journal entries\n");
  }
  ExReleaseFastMutex(&m_collectors);
  return STATUS_SUCCESS;
}

// Returns true once the records can be read from m_reply. If one collector times out, the next
// finds m_collectionPending set, queues nothing and waits for the same event. As a notification
// event it stays signalled, so a collection that ended between the two calls is not missed.
bool CChangeJournal::RequestInfo() {
  // A collection that finished after an earlier collector gave up holds records taken from their entries:
  // they are handed out now instead of being overwritten.
  if (!m_collectionPending) {
    // Must precede queueing, or the signal of a quick collection would be wiped out and the wait
    // would time out.
    KeClearEvent(&m_collected);
    CJornalEntry* message = NewMessage(nullptr, JE_COLLECT);
    if (message == nullptr) {
      etrace.Write(TRACE_ERROR, "CChangeJournal:RequestInfo: Cannot allocate CJornalEntry\n");
      return false;
    }
    if (!Queue(message)) return false;
    m_collectionPending = true;
  }
  LARGE_INTEGER timeout;
  // A negative value makes the timeout relative to the current time.
  timeout.QuadPart = -JOURNAL_COLLECT_TIMEOUT;
  return KeWaitForSingleObject(&m_collected, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

void CChangeJournal::OnMessage(PVOID journal, PVOID message) {
  auto* self = static_cast<CChangeJournal*>(journal);
  auto* m = static_cast<CJornalEntry*>(message);
  if (m->Entry != nullptr) {
    self->TakeIn(m->Entry);
  } else if (m->Type == JE_COLLECT) {
    self->Collect();
    KeSetEvent(&self->m_collected, IO_NO_INCREMENT, FALSE);
  } else if (m->Type == JE_VERIFY) {
    self->OnVerifyCache();
  }
  FreeMessage(m);
}

void CChangeJournal::OnVerifyCache() {
  etrace.Write(TRACE_INFORMATION, "CChangeJournal:OnVerifyCache: Start cache verify...\n");
  for (ULONG i = 0; i < m_count; ++i) {
    CFileEntry* entry = m_slots[i].Entry;
    // Entries whose context is gone keep their slot but are neither marked for a new lookup nor
    // compared.
    if (entry->HasState(FE_CONTEXT_REMOVED)) continue;
    entry->SetState(FE_LOOKUP_POSITIONS);
    m_cacheManager.CompareWithCaches(entry);
  }
  etrace.Write(TRACE_INFORMATION, "CChangeJournal:OnVerifyCache: End cache verify\n");
}
