// The change journal: which files had activity since the service last collected it. Up to 4096 file entries
// hold slots; a collection hands out up to 100 records of their activity, each also copied for every process
// that started in the last seconds. Slots, hashes and the reply buffer belong to the journal's own thread;
// other threads only queue messages to it.
#pragma once

#include <atomic>

#include "driver/batch_processor.h"
#include "driver/cache_manager_peers.h"
#include "driver/journal_cache_link.h"
#include "driver/journal_entry.h"
#include "driver/kept_processes.h"
#include "platform/nt/fast_mutex.h"
#include "platform/nt/sync_event.h"

class CVolumeInfo;

constexpr ULONG JOURNAL_SLOTS = 4096;
constexpr LONGLONG JOURNAL_IDLE_PERIOD = 600LL * 10'000'000;  // ten minutes, 100-ns units
constexpr LONGLONG JOURNAL_COLLECT_TIMEOUT = 3LL * 10'000'000;

class CChangeJournal : public JournalCalls {
 public:
  CChangeJournal(CVolumeInfo& volumes, CKeptProcesses& keptProcesses, CJournalCacheLink& cacheManager);
  // Lets the thread handle everything queued, then lets go of every entry.
  ~CChangeJournal() override;
  CChangeJournal(const CChangeJournal&) = delete;
  CChangeJournal& operator=(const CChangeJournal&) = delete;

  // True when the thread, the tables and the reply buffer exist. Passive level.
  bool Initialize();
  // Any thread up to DISPATCH_LEVEL. The caller has set the entry's in-journal flag and clears it again when
  // this fails.
  bool RequestAdd(CFileEntry* entry);
  // Compares every open file in the journal with the loaded caches.
  void RequestCacheVerify() override;
  // DIO_NT_GET_JORNAL; `reply` arrives cleared. One collector at a time: a collection that outlives its
  // collector's wait is handed to the next collector rather than lost.
  NTSTATUS GetData(zv::DioJornal& reply);

 private:
  bool Queue(CJornalEntry* message);
  bool RequestInfo();
  static void OnMessage(PVOID journal, PVOID message);
  void OnVerifyCache();

  // journal_take_in.cpp
  void TakeIn(CFileEntry* entry);
  void NoteIdlePeriods();
  ULONG FindSlot(CFileEntry* entry) const;  // JOURNAL_SLOTS when the file has none
  void MoveOlderEntry(ULONG slot, CFileEntry* entry);
  ULONG ChooseSlot();
  ULONG ChooseVictim() const;
  void RemoveSlot(ULONG slot);

  // journal_collect.cpp
  void Collect();
  void AddRecords(const CJornalEntry& slot, ULONG operations);

  void Free();

  CVolumeInfo& m_volumes;
  CKeptProcesses& m_keptProcesses;
  CJournalCacheLink& m_cacheManager;
  CBatchProcessor m_processor;
  CJornalEntry* m_slots = nullptr;
  ULONG m_count = 0;
  ULONG* m_hashes = nullptr;
  zv::DioJornal* m_reply = nullptr;
  KEVENT m_collected;
  std::atomic<LONGLONG> m_lastCollection{0};
  FAST_MUTEX m_collectors;
  bool m_collectionPending = false;  // a collect message is queued or its reply not yet handed out
};
