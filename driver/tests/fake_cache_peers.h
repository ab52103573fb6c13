// Stand-ins for what the cache manager drives: cache slots that load a volume's cache file when the volume
// carries one, the driver's one RAM-holding memory cache, volume filters and the journal. A slot's release can
// be held until the test lets it go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/cache_manager_peers.h"

namespace zv::test {

// None acts like a volume with no entry in the files map: Load fails for both. Device loads
// without touching the memory cache, and Memory has to own it.
enum class CacheKind { None, Device, Memory };

// The volumes' cache files and the one memory cache, which keeps its RAM across releases without delete.
struct FakeCacheWorld : MemCacheCalls {
  std::mutex lock;
  std::map<PDEVICE_OBJECT, CacheKind> files;
  PDEVICE_OBJECT memoryOwner = nullptr;  // the volume whose RAM the memory cache holds
  // Counts loads that found no owner. Load, release with keep and load again on one volume leaves
  // 1; a release with delete in between makes it 2.
  int memoryAllocations = 0;
  std::vector<std::string> events;  // "load V", "release V delete|keep", "update V", "prefetch V"

  // Takes the world's lock, so code that already holds it, as in Load and Release, appends to
  // events directly.
  void Note(std::string event) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(event));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  // Without deleteObject, or for a volume that is not the owner, the RAM stays where it is.
  void ReleaseMemCacheOfVolume(PDEVICE_OBJECT volume, bool deleteObject) override {
    std::lock_guard<std::mutex> g(lock);
    if (memoryOwner == volume && deleteObject) memoryOwner = nullptr;
  }
};

class FakeSlot : public CacheSlotCalls {
 public:
  explicit FakeSlot(FakeCacheWorld& world) : m_world(world) {}

  // Succeeds just when nobody holds a reference, taking the count from 0 to 1. That first
  // reference is the one Release gives back.
  bool Claim() override {
    LONG free = 0;
    return m_refs.compare_exchange_strong(free, 1);
  }
  void AddReference() override { m_refs.fetch_add(1); }
  bool Acquire() override {
    if (!m_loaded.load()) return false;
    // The count must have been at least 1 before, and the slot must still be loaded after the
    // reference is taken. Release clears m_loaded before it waits, so a late caller either sees
    // that here and backs out or is waited for.
    if (m_refs.fetch_add(1) + 1 > 1 && m_loaded.load()) return true;
    m_refs.fetch_sub(1);
    return false;
  }
  void DropReference() override { m_refs.fetch_sub(1); }
  bool IsLoaded() const override { return m_loaded.load(); }
  PDEVICE_OBJECT Volume() const override { return m_volume.load(); }
  ULONGLONG CacheKey() const override { return m_key.load(); }

  bool Load(PDEVICE_OBJECT volume, std::u16string_view cachePath, std::u16string_view legacyName,
            ULONGLONG cacheKey) override {
    // Set before the outcome is known, so after a failed Load the slot still names the volume
    // until Release.
    m_volume.store(volume);
    paths.push_back(std::u16string(cachePath) + u"|" + std::u16string(legacyName));
    std::lock_guard<std::mutex> g(m_world.lock);
    const auto file = m_world.files.find(volume);
    m_world.events.push_back("load " + Name(volume));
    if (file == m_world.files.end() || file->second == CacheKind::None) return false;
    if (file->second == CacheKind::Memory) {
      if (m_world.memoryOwner != nullptr && m_world.memoryOwner != volume) return false;  // a secondary one
      if (m_world.memoryOwner == nullptr) ++m_world.memoryAllocations;
      m_world.memoryOwner = volume;
      m_memory = true;
    }
    // The key goes in before m_loaded, so whoever sees the slot loaded also sees its key.
    m_key.store(cacheKey);
    m_loaded.store(true);
    return true;
  }
  void Release(bool deleteMemoryCache) override {
    // Refusing new holders comes first; otherwise the wait for the old ones below might not end.
    m_loaded.store(false);
    {
      std::unique_lock<std::mutex> lk(m_gateLock);
      m_inRelease = true;
      m_gateChanged.notify_all();
      // The slot's references are still held at this point, so a held release also keeps Claim
      // from succeeding. The time limit lets a test that never lets go finish.
      m_gateChanged.wait_for(lk, std::chrono::seconds(60), [this] { return !m_holdRelease; });
      m_inRelease = false;
    }
    // Gives up the slot's own reference and takes it back while others remain. From 3 it drops to
    // 2, returns to 3 and yields; once the others are gone it goes from 1 to 0 and leaves.
    while (m_refs.fetch_sub(1) - 1 > 0) {  // the other holders let go
      m_refs.fetch_add(1);
      std::this_thread::yield();
    }
    std::lock_guard<std::mutex> g(m_world.lock);
    m_world.events.push_back("release " + Name(m_volume.load()) + (deleteMemoryCache ? " delete" : " keep"));
    // Needs m_volume, as the event above does, so the volume is cleared last.
    if (m_memory && deleteMemoryCache && m_world.memoryOwner == m_volume.load()) m_world.memoryOwner = nullptr;
    m_memory = false;
    m_key.store(1);
    m_volume.store(nullptr);
  }
  void UpdateDirectory() override { m_world.Note("update " + Name(m_volume.load())); }
  bool Prefetch(bool evenWhenBusy) override {
    m_world.Note("prefetch " + Name(m_volume.load()) + (evenWhenBusy ? " forced" : ""));
    // A slot without the memory cache uses up no pieces. With 2 pieces the calls return true,
    // true, false, and the counter then goes below zero, so a test should store a new number
    // rather than add to it.
    if (!m_memory || prefetchPieces.fetch_sub(1) <= 0) return false;
    // Runs with no lock held, so it may call back into the slot or the world.
    if (onIssue) onIssue();
    return true;
  }

  // Holds the next releases inside the slot until LetReleaseGo.
  void HoldRelease() {
    std::lock_guard<std::mutex> g(m_gateLock);
    m_holdRelease = true;
  }
  // Meant for use after HoldRelease: a release that is not held passes through too quickly to be
  // seen reliably. False means none arrived in time.
  bool WaitInRelease() {
    std::unique_lock<std::mutex> lk(m_gateLock);
    return m_gateChanged.wait_for(lk, std::chrono::seconds(60), [this] { return m_inRelease; });
  }
  void LetReleaseGo() {
    std::lock_guard<std::mutex> g(m_gateLock);
    m_holdRelease = false;
    // Both Release and WaitInRelease wait on this one condition, so all are woken and each checks
    // its own flag.
    m_gateChanged.notify_all();
  }
  LONG References() const { return m_refs.load(); }

  // Test volumes carry their number in the device extension.
  static std::string Name(PDEVICE_OBJECT volume) {
    return volume == nullptr ? "-" : std::to_string(*static_cast<int*>(volume->DeviceExtension));
  }

  std::vector<std::u16string> paths;
  std::atomic<int> prefetchPieces{0};
  std::function<void()> onIssue;  // what the slot does when it issued a fill read

 private:
  FakeCacheWorld& m_world;
  std::atomic<LONG> m_refs{0};
  std::atomic<bool> m_loaded{false};
  std::atomic<PDEVICE_OBJECT> m_volume{nullptr};
  std::atomic<ULONGLONG> m_key{1};
  bool m_memory = false;
  std::mutex m_gateLock;
  std::condition_variable m_gateChanged;
  bool m_holdRelease = false;
  bool m_inRelease = false;
};

struct FakeVolumes : VolumeFilterCalls {
  std::mutex lock;
  std::vector<PDEVICE_OBJECT> all;
  std::set<PDEVICE_OBJECT> locked;
  std::set<PDEVICE_OBJECT> withoutMedia;
  std::map<PDEVICE_OBJECT, LONG> releaseCounts;

  void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) override {
    // Works on a copy so that the routine can call the other methods, which take the same lock.
    std::vector<PDEVICE_OBJECT> copy;
    {
      std::lock_guard<std::mutex> g(lock);
      copy = all;
    }
    for (PDEVICE_OBJECT v : copy) routine(v, argument);
  }
  bool IsLocked(PDEVICE_OBJECT v) override {
    std::lock_guard<std::mutex> g(lock);
    return locked.count(v) != 0;
  }
  bool IsMediaPresent(PDEVICE_OBJECT v) override {
    std::lock_guard<std::mutex> g(lock);
    return withoutMedia.count(v) == 0;
  }
  void RaiseReleaseCount(PDEVICE_OBJECT v) override {
    std::lock_guard<std::mutex> g(lock);
    // A volume not seen before starts at 0. Nothing stops the count at zero, so one lower too many
    // shows as -1.
    ++releaseCounts[v];
  }
  void LowerReleaseCount(PDEVICE_OBJECT v) override {
    std::lock_guard<std::mutex> g(lock);
    --releaseCounts[v];
  }
  LONG ReleaseCount(PDEVICE_OBJECT v) override {
    std::lock_guard<std::mutex> g(lock);
    return releaseCounts[v];
  }
};

struct FakeJournal : JournalCalls {
  std::atomic<int> verifies{0};
  void RequestCacheVerify() override { verifies.fetch_add(1); }
};

}  // namespace zv::test
