/*
 * Turns requests to load, release, write back or fill caches into messages that one worker thread
 * handles in turn. Posters allocate a message, which holds a reference to its volume, and may wait
 * on a completion; ProcessMessage runs the step and frees the message. Since loading and releasing
 * happen only on the worker, its steps need no lock against each other. A release count per
 * volume, raised when an unmount is posted and lowered when it is done, keeps mounts out in
 * between. The timer's ticks use pairs of flags, wanted or dirty and posted, so that at most one
 * message of each kind is queued.
 */
#include "driver/data_cache.h"

#include <algorithm>

#include "driver/driver_parameters.h"
#include "driver/lookaside_lists.h"
#include "driver/post_completion.h"
#include "driver/scramble_table.h"
#include "driver/trace_channel.h"
#include "platform/nt/boot_disk.h"
#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"

namespace {

constexpr std::u16string_view DEFAULT_CACHE_FILE_NAME = u"\\zenvaro.dat";
constexpr LONGLONG BOOT_OFFSET_UNIT = 1048576;

}  // namespace

// Made by Post from the lookaside list and returned there by FreeMessage, whether or not it was
// ever queued.
struct CDataCache::Message {
  ULONG Type;
  PDEVICE_OBJECT Volume;           // referenced while the message exists
  CPostCompletion* Completion;     // the poster that waits for it, if any
};

CDataCache::CDataCache(CacheSlotCalls* const (&slots)[CACHE_SLOTS], const CacheManagerPeers& peers)
    : m_volumes(peers.Volumes), m_memCaches(peers.MemCaches), m_journal(peers.Journal), m_statistics(peers.Busy) {
  std::copy(std::begin(slots), std::end(slots), m_slots);
}

// The worker calls the virtual ProcessMessage and uses this class's members, so it must stop
// before they are gone; the base destructor would be too late.
CDataCache::~CDataCache() { Stop(); }

bool CDataCache::InitCache() {
  PAGED_CODE();
  // The default goes in first and stands unless the setting replaces it.
  std::copy(DEFAULT_CACHE_FILE_NAME.begin(), DEFAULT_CACHE_FILE_NAME.end(), m_cacheFileName);
  m_cacheFileName[DEFAULT_CACHE_FILE_NAME.size()] = u'\0';
  ReadParameterString(u"CacheFileName", m_cacheFileName, CACHE_FILE_NAME_CHARS);
  ULONG index = 0;
  ULONG suffix = 0;
  // A numbering value of another type was not written by the driver: overwriting it would orphan the cache files
  // it names, so the numbering stays as it is read and nothing is written.
  const struct {
    const WCHAR* name;
    ULONG* value;
  } numbering[] = {{u"CacheFileIndex", &index}, {u"CacheFileSuffix", &suffix}};
  for (const auto& setting : numbering) {
    if (ReadParameterDword(setting.name, *setting.value) != ParameterRead::OtherType) continue;
    etrace.Write(TRACE_ERROR, "CDataCache:InitCache: %ws is not a DWORD; the cache files keep their numbering\n",
                 setting.name);
    m_numberingFixed.store(true);
  }
  m_cacheFileIndex.store(index);
  m_cacheFileSuffix.store(suffix);
  BuildScrambleTable(index, suffix);
  // The worker starts last, because Mount hands the cache path and the file name to a slot.
  return Initialize(CACHE_QUEUE_SIZE);
}

void CDataCache::SetCacheFileIndex(ULONG serialNumber) {
  PAGED_CODE();
  if (m_numberingFixed.load()) return;
  ULONG unset = 0;
  // An index of 0 means not numbered yet. The exchange lets one volume win when several arrive
  // together; a number read from the settings also makes it fail, so existing cache files keep
  // their names.
  if (!m_cacheFileIndex.compare_exchange_strong(unset, serialNumber)) return;
  BOOTDISK_INFORMATION boot{};
  if (NT_SUCCESS(IoGetBootDiskInformation(&boot, sizeof boot))) {
    // The sum of both offsets in whole MiB: partitions at 100 MiB and 1 MiB give 101. If the boot
    // disk cannot be asked, the suffix stays as it was read.
    const auto suffix = static_cast<ULONG>((boot.BootPartitionOffset + boot.SystemPartitionOffset) / BOOT_OFFSET_UNIT);
    m_cacheFileSuffix.store(suffix);
    WriteParameterDword(u"CacheFileSuffix", suffix);
  }
  WriteParameterDword(u"CacheFileIndex", serialNumber);
  BuildScrambleTable(m_cacheFileIndex.load(), m_cacheFileSuffix.load());
}

CachePathText CDataCache::CachePath() const {
  return FormatCachePath(m_cacheFileIndex.load(), m_cacheFileSuffix.load());
}

// A poster may already count on the completion, so it is completed on failure too: directly when
// there is no memory, through FreeMessage when the queue refuses.
bool CDataCache::Post(ULONG type, PDEVICE_OBJECT volume, CPostCompletion* completion) {
  void* memory = g_Lists.CacheMessages != nullptr ? g_Lists.CacheMessages->Allocate(sizeof(Message)) : nullptr;
  if (memory == nullptr) {
    if (completion != nullptr) completion->Complete();
    return false;
  }
  auto* message = static_cast<Message*>(memory);
  *message = Message{type, volume, completion};
  if (volume != nullptr) ObReferenceObject(volume);
  if (Queue(message)) return true;
  FreeMessage(message);
  return false;
}

void CDataCache::CompleteWaiter(Message* message) {
  if (message->Completion == nullptr) return;
  message->Completion->Complete();
  // Cleared so that FreeMessage does not complete a second time for a step that already let its
  // waiter go.
  message->Completion = nullptr;
}

void CDataCache::FreeMessage(Message* message) {
  CompleteWaiter(message);
  if (message->Volume != nullptr) ObDereferenceObject(message->Volume);
  g_Lists.CacheMessages->Free(message);
}

// Above passive level, or when no completion can be had, it posts without waiting. The result
// tells only whether the message was queued, not whether the worker reached it before the timeout.
bool CDataCache::PostAndWait(ULONG type, PDEVICE_OBJECT volume, bool wait, ULONG timeoutMs) {
  CPostCompletion* completion = wait && KeGetCurrentIrql() == PASSIVE_LEVEL ? CPostCompletion::Create() : nullptr;
  const bool queued = Post(type, volume, completion);
  if (completion == nullptr) return queued;
  if (queued) {
    completion->WaitAndDrop(timeoutMs);
  } else {
    completion->Drop();
  }
  return queued;
}

void CDataCache::PostMount(PDEVICE_OBJECT volume, MountMode mode) {
  if (m_shuttingDown.load() || m_volumes.IsLocked(volume)) return;
  // A fresh mount skips the media test; a remount or lookup of a volume without media posts
  // nothing.
  if (mode != MountMode::Mount && !m_volumes.IsMediaPresent(volume)) return;
  Post(mode == MountMode::Lookup ? CM_MOUNT : CM_MOUNT_AND_VERIFY, volume);
}

void CDataCache::PostUnmount(PDEVICE_OBJECT volume, bool wait, bool deleteMemoryCache) {
  // Reads of the volume's cache stop from here until the worker has released it.
  m_volumes.RaiseReleaseCount(volume);
  // The worker lowers the count at the end of Unmount; when nothing was queued it has to be
  // lowered here, or the volume could never be mounted into a cache again.
  if (!PostAndWait(deleteMemoryCache ? CM_UNMOUNT : CM_UNMOUNT_KEEP_MEMORY, volume, wait, CACHE_WAIT_MS)) {
    m_volumes.LowerReleaseCount(volume);
  }
}

void CDataCache::MountForLookup(PDEVICE_OBJECT volume, PVOID cache) {
  static_cast<CDataCache*>(cache)->PostMount(volume, MountMode::Lookup);
}

void CDataCache::LoadAllCaches() { m_volumes.EnumVolumes(&MountForLookup, this); }

void CDataCache::PostReleaseAll() { Post(CM_RELEASE_ALL, nullptr); }

void CDataCache::PostBarrier(ULONG timeoutMs) { PostAndWait(CM_BARRIER, nullptr, true, timeoutMs); }

void CDataCache::PostVerify() { Post(CM_VERIFY, nullptr); }

void CDataCache::DirectoryTick() {
  // The posted flag is tested first, so that a change made while a write-back is pending stays
  // marked for a later tick.
  if (m_directoryPosted.load() || !m_directoryDirty.exchange(false)) return;
  // Set before posting: the worker may finish at once, and setting the flag after it was cleared
  // would block every later write-back.
  m_directoryPosted.store(true);
  if (!Post(CM_UPDATE_DIRECTORY, nullptr)) {
    m_directoryDirty.store(true);
    m_directoryPosted.store(false);
  }
}

void CDataCache::PrefetchTick() {
  // The timer and the worker both tick; only one of them posts.
  if (!m_prefetchWanted.load()) return;
  bool posted = false;
  if (!m_prefetchPosted.compare_exchange_strong(posted, true)) return;
  if (!Post(CM_PREFETCH, nullptr)) {
    m_prefetchPosted.store(false);
    m_prefetchWanted.store(true);
  }
}

CacheSlotCalls* CDataCache::FindLoadedCache(ULONGLONG cacheKey) {
  for (CacheSlotCalls* slot : m_slots) {
    if (!slot->Acquire()) continue;
    // The key is read only under the reference, and on a match that reference passes to the
    // caller.
    if (slot->CacheKey() == cacheKey) return slot;
    slot->DropReference();
  }
  return nullptr;
}

void CDataCache::ProcessMessage(PVOID parameter) {
  auto* message = static_cast<Message*>(parameter);
  switch (message->Type) {
    case CM_MOUNT_AND_VERIFY:
    case CM_MOUNT:
      Mount(message->Volume, message->Type == CM_MOUNT_AND_VERIFY);
      break;
    case CM_BARRIER:
      // A barrier does no work; being reached means that everything queued ahead of it is done.
      CompleteWaiter(message);
      break;
    case CM_UNMOUNT:
    case CM_UNMOUNT_KEEP_MEMORY:
      Unmount(message);
      break;
    case CM_RELEASE_ALL:
      ReleaseAll();
      break;
    case CM_UPDATE_DIRECTORY:
      UpdateDirectories();
      break;
    case CM_VERIFY:
      m_journal.RequestCacheVerify();
      break;
    case CM_PREFETCH:
      Prefetch();
      break;
    default:
      break;
  }
  FreeMessage(message);
}

CacheSlotCalls* CDataCache::FindLoadedSlot(PDEVICE_OBJECT volume) {
  for (CacheSlotCalls* slot : m_slots) {
    if (!slot->Acquire()) continue;
    const bool found = slot->Volume() == volume;
    slot->DropReference();
    if (found) return slot;  // only this thread releases it
  }
  return nullptr;
}

void CDataCache::Mount(PDEVICE_OBJECT volume, bool verify) {
  // An unmount is still to come. With unmount, mount, unmount queued, the count goes from 2 to 1,
  // the mount is dropped here, and the last unmount brings it to 0.
  if (m_volumes.ReleaseCount(volume) != 0) return;
  if (FindLoadedSlot(volume) != nullptr) {
    etrace.Write(TRACE_INFORMATION, "CDataCache:ProcessMessage: Already mounted volume\n");
    return;
  }
  // Claim takes the slot as it tests it, so the search stops at the first one it gets. With none
  // free the volume stays without a cache.
  const auto free = std::find_if(std::begin(m_slots), std::end(m_slots), [](CacheSlotCalls* s) { return s->Claim(); });
  if (free == std::end(m_slots)) return;
  CacheSlotCalls* slot = *free;
  slot->AddReference();
  // Every load gets a key of its own: a cache file loaded again, even unchanged, is another cache.
  const bool loaded = slot->Load(volume, CachePath().View(), CacheFileName(), m_nextCacheKey.fetch_add(1));
  slot->DropReference();
  if (!loaded) {
    slot->Release(true);
  } else if (verify) {
    m_journal.RequestCacheVerify();
  }
}

void CDataCache::Unmount(Message* message) {
  if (CacheSlotCalls* slot = FindLoadedSlot(message->Volume)) slot->Release(true);
  // The poster waits only for the slot's release, not for the memory cache below.
  CompleteWaiter(message);
  // A memory cache that outlived an earlier release of every cache still holds the volume's RAM.
  m_memCaches.ReleaseMemCacheOfVolume(message->Volume, message->Type == CM_UNMOUNT);
  m_volumes.LowerReleaseCount(message->Volume);
}

void CDataCache::ReleaseAll() {
  for (CacheSlotCalls* slot : m_slots) {
    if (slot->IsLoaded()) slot->Release(false);
  }
}

void CDataCache::UpdateDirectories() {
  for (CacheSlotCalls* slot : m_slots) {
    if (slot->IsLoaded()) slot->UpdateDirectory();
  }
  // Cleared only after the last slot, so no second write-back is queued while this one runs.
  m_directoryPosted.store(false);
}

void CDataCache::Prefetch() {
  // Cleared before the slots run, so that a wish raised meanwhile is kept.
  m_prefetchWanted.store(false);
  bool issued = false;
  for (CacheSlotCalls* slot : m_slots) {
    if (slot->IsLoaded() && slot->Prefetch(false)) issued = true;
  }
  // Must be cleared before PrefetchTick, whose exchange would otherwise fail. The next piece is
  // posted as a new message rather than looped, which lets messages already waiting go first.
  m_prefetchPosted.store(false);
  // The slot that issued a read wants the next piece.
  if (issued) PrefetchTick();
}
