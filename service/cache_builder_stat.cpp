/*
 * Gives one process access to a named shared-memory record through single-word loads and stores.
 * The getters and setters first pass EnsureOpen, which maps and clears the record when there is no
 * view yet and then checks its Version. A failed open is therefore tried again at the next call.
 * The mutex is taken in Open and when a full volume table is cleared.
 */
#include "service/cache_builder_stat.h"

#include "common/null_dacl_security_attributes.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"

#include <atomic>
#include <utility>

namespace zv {
namespace {

// The record is shared with other processes that read and write it without a lock: every access is one
// whole aligned word.
ULONG Load(ULONG& word) { return std::atomic_ref<ULONG>(word).load(std::memory_order_relaxed); }
void Store(ULONG& word, ULONG value) { std::atomic_ref<ULONG>(word).store(value, std::memory_order_relaxed); }

bool KeyIs(CacheVolumeKey& key, ULONGLONG volumeId) {
  return Load(key.Low) == static_cast<ULONG>(volumeId) && Load(key.High) == static_cast<ULONG>(volumeId >> 32);
}

}  // namespace

CCacheBuilderStat::CCacheBuilderStat(std::function<DWORD()> tickCount)
    : m_tickCount(tickCount ? std::move(tickCount) : std::function<DWORD()>(GetTickCount)) {}

CCacheBuilderStat::~CCacheBuilderStat() {
  if (m_view) UnmapViewOfFile(m_view);
}

void CCacheBuilderStat::Open() {
  // Nulled as it is unmapped, so a failure below leaves no dangling view and EnsureOpen tries
  // again.
  if (m_view) UnmapViewOfFile(std::exchange(m_view, nullptr));
  NullDaclSecurityAttributes security;
  if (!m_mutex && !m_mutex.Set(CreateMutexW(security.Get(), FALSE, CACHE_BUILDER_STAT_MUTEX_NAME))) return;
  if (!Lock()) return;
  if (!m_mapping) {
    m_mapping.Set(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0,
                                     sizeof(CacheBuildInformation), CACHE_BUILDER_STAT_NAME));
  }
  if (m_mapping) {
    m_view = static_cast<CacheBuildInformation*>(
        MapViewOfFile(m_mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CacheBuildInformation)));
    if (m_view) Clear();
  }
  Unlock();
}

bool CCacheBuilderStat::EnsureOpen() {
  if (!m_view) Open();
  return Usable();
}

bool CCacheBuilderStat::Lock() {
  const DWORD result = WaitForSingleObject(m_mutex.Get(), LOCK_WAIT_MS);
  // WAIT_ABANDONED_0 also gives ownership: the last owner ended without releasing the mutex.
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0;
}

void CCacheBuilderStat::Unlock() { ReleaseMutex(m_mutex.Get()); }

int CCacheBuilderStat::SetVolumeValue(ULONGLONG volumeId, ULONG value) {
  if (!EnsureOpen()) return -1;
  for (int i = 0; i < CACHE_BUILD_VOLUME_SLOTS; ++i) {
    CacheVolumeKey& key = m_view->VolumeId[i];
    // Slots fill from the front and are emptied only all together, so a volume is not looked for
    // past the first free one.
    if (KeyIs(key, volumeId) || KeyIs(key, 0)) {
      Store(key.Low, static_cast<ULONG>(volumeId));
      Store(key.High, static_cast<ULONG>(volumeId >> 32));
      Store(m_view->FillLevel[i], value);
      return i;
    }
  }
  // All 32 slots hold other volumes. Clearing drops the build progress and the last input too, and
  // the next call finds free slots.
  const bool locked = Lock();
  Clear();
  if (locked) Unlock();
  return -1;
}

void CCacheBuilderStat::SetProgress(ULONG percent) {
  if (EnsureOpen()) Store(m_view->BuildPercent, percent);
}

ULONG CCacheBuilderStat::GetVolumeValue(ULONGLONG volumeId) {
  if (!EnsureOpen()) return 50;
  for (int i = 0; i < CACHE_BUILD_VOLUME_SLOTS; ++i) {
    if (KeyIs(m_view->VolumeId[i], volumeId)) return Load(m_view->FillLevel[i]);
  }
  return 0;
}

ULONG CCacheBuilderStat::GetProgress() { return EnsureOpen() ? Load(m_view->BuildPercent) : 50; }

ULONG CCacheBuilderStat::UpdateLastInput(ULONG tick) {
  if (!EnsureOpen()) return 0;
  // The newer tick is the one less far behind now, so the stored tick does not stick when the tick count
  // wraps.
  const DWORD now = m_tickCount();
  std::atomic_ref<ULONG> stored(m_view->LastInputTick);
  ULONG current = stored.load(std::memory_order_relaxed);
  // With now 0x10, stored 0xFFFFFFF0 and tick 0x5, the ages are 32 and 11, so the numerically
  // smaller tick wins. A failed exchange reloads current, and the test is made again.
  while (static_cast<DWORD>(now - tick) < static_cast<DWORD>(now - current)) {
    if (stored.compare_exchange_weak(current, tick, std::memory_order_relaxed)) return tick;
  }
  return current;
}

ULONG CCacheBuilderStat::GetLastInput() { return EnsureOpen() ? Load(m_view->LastInputTick) : 0; }

bool CCacheBuilderStat::Usable() const {
  return m_view && Load(m_view->Version) == CACHE_BUILD_INFORMATION_VERSION;
}

void CCacheBuilderStat::Clear() {
  // Version goes to 0 first and to 5 last, so Usable refuses the record for whoever loads the 0 in
  // between.
  Store(m_view->Version, 0);
  Store(m_view->BuildPercent, 0);
  for (int i = 0; i < CACHE_BUILD_VOLUME_SLOTS; ++i) {
    Store(m_view->FillLevel[i], 0);
    Store(m_view->VolumeId[i].Low, 0);
    Store(m_view->VolumeId[i].High, 0);
  }
  Store(m_view->LastInputTick, 0);
  Store(m_view->Reserved, 0);
  Store(m_view->Version, CACHE_BUILD_INFORMATION_VERSION);
}

}  // namespace zv
