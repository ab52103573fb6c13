// Taking a file entry into the journal: one slot per file, found through the hash table; when all slots are in
// use a newer file takes the slot of the one that matters least.
#include "driver/change_journal.h"
#include "driver/counted_string.h"
#include "driver/time_base.h"

namespace {

bool SameFile(CFileEntry* a, CFileEntry* b) {
  if (a == b) return true;
  if (a->VolumeHint() != b->VolumeHint() || a->VolumeSerial() != b->VolumeSerial()) return false;
  PUNICODE_STRING nameA = a->GetName();
  PUNICODE_STRING nameB = b->GetName();
  return nameA != nullptr && nameB != nullptr && EqualCountedStrings(nameA, nameB);
}

bool Closed(const CFileEntry* entry) { return entry->HasState(FE_CONTEXT_REMOVED); }

// The entry leaves the journal; its next operation brings it back with whatever is still pending in it.
void LetGo(CFileEntry* entry) {
  entry->ClearState(FE_IN_JOURNAL);
  entry->ReleaseRef();
}

}  // namespace

void CChangeJournal::TakeIn(CFileEntry* entry) {
  NoteIdlePeriods();
  ULONG slot = FindSlot(entry);
  if (slot != JOURNAL_SLOTS) {
    if (m_slots[slot].Entry != entry) MoveOlderEntry(slot, entry);
    return;
  }
  slot = ChooseSlot();
  entry->AddRef();
  m_slots[slot] = CJornalEntry{entry, JE_TAKE_IN};
  m_hashes[slot] = entry->NameHash();
}

void CChangeJournal::NoteIdlePeriods() {
  // Looked at again when a collection moved the time meanwhile, so that a collection's reset is never
  // overwritten by a count from before it.
  LONGLONG last = m_lastCollection.load();
  for (;;) {
    const LONGLONG idle = TimeBaseNow() - last;
    m_cacheManager.SetIdlePeriods(idle > 0 ? static_cast<ULONG>(idle / JOURNAL_IDLE_PERIOD) : 0);
    const LONGLONG now = m_lastCollection.load();
    if (now == last) return;
    last = now;
  }
}

ULONG CChangeJournal::FindSlot(CFileEntry* entry) const {
  const ULONG hash = entry->NameHash();
  for (ULONG i = m_count; i-- > 0;) {
    if (m_hashes[i] == hash && SameFile(m_slots[i].Entry, entry)) return i;
  }
  return JOURNAL_SLOTS;
}

void CChangeJournal::MoveOlderEntry(ULONG slot, CFileEntry* entry) {
  // The file was opened again: the older entry's activity continues in the new one.
  CFileEntry* older = m_slots[slot].Entry;
  CFileEntry::Collected moved = older->Collect();
  if (older->FileSize() != entry->FileSize() || older->FileId() != entry->FileId() ||
      older->LastWriteTime() != entry->LastWriteTime()) {
    moved.Operations |= FE_OP_TIME_OR_LOCK;
  }
  LetGo(older);
  entry->AddRef();
  m_slots[slot].Entry = entry;
  entry->RegisterOperation(moved.Operations);
  entry->AddReads(moved.Reads, moved.Bytes);
}

ULONG CChangeJournal::ChooseSlot() {
  if (m_count == JOURNAL_SLOTS) {
    for (ULONG i = 0; i < m_count; ++i) {
      CFileEntry* entry = m_slots[i].Entry;
      if (Closed(entry) && (entry->Flags() & FE_OP_MASK) == 0) {
        RemoveSlot(i);
        break;
      }
    }
  }
  if (m_count < JOURNAL_SLOTS) return m_count++;
  const ULONG victim = ChooseVictim();
  LetGo(m_slots[victim].Entry);
  m_slots[victim] = CJornalEntry{};
  return victim;
}

ULONG CChangeJournal::ChooseVictim() const {
  // Closed files and files no cache serves go first; among them, the one read least since the last collection.
  ULONG victim = 0;
  ULONGLONG least = ~0ULL;
  for (ULONG i = 0; i < m_count; ++i) {
    CFileEntry* entry = m_slots[i].Entry;
    const ULONGLONG keeps = Closed(entry) || !entry->IsCached() ? 0 : 1;
    const ULONGLONG weight = (keeps << 32) | entry->ReadBytes();
    if (weight < least) {
      least = weight;
      victim = i;
    }
  }
  return victim;
}

void CChangeJournal::RemoveSlot(ULONG slot) {
  // The flag goes too: a read still completing on the closed file brings it back instead of being lost.
  LetGo(m_slots[slot].Entry);
  m_hashes[slot] = 0;
  const ULONG last = --m_count;
  m_slots[slot] = m_slots[last];
  m_hashes[slot] = m_hashes[last];
  m_slots[last] = CJornalEntry{};
  m_hashes[last] = 0;
}
