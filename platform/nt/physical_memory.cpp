/*
 * Keeps the address ranges in a map sorted by base, each backed by a memory file that is mapped
 * whole, and finds the range holding a physical or a process address. AddRange changes the map
 * under m_lock and then publishes a new list of pointers into it. FindRange and FindView read that
 * list without the lock, while RangeOf searches the map itself and needs the lock held. Map nodes
 * do not move, so published pointers stay valid as ranges are added. One process-wide pointer
 * chooses the machine that callers get.
 */
#include "platform/nt/physical_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <atomic>

#include "platform/nt/pool.h"

namespace zvnt {
namespace {

PhysicalMemory& DefaultMachine() {
  static auto* machine = new PhysicalMemory;  // outlives every thread of the model
  return *machine;
}

// Null selects the default machine, which is created only when it is first asked for.
std::atomic<PhysicalMemory*> g_machine{nullptr};

bool PageAligned(ULONGLONG value) { return (value & (PAGE_SIZE - 1)) == 0; }

// One ULONG per page: with 4096-byte pages, a range of 1 MiB has 256 pages and needs 1024 bytes.
// Mapping and unmapping must both use this size.
size_t ViewUsesBytes(ULONGLONG length) { return length / PAGE_SIZE * sizeof(ULONG); }

}  // namespace

// Takes no lock, so no other thread may still use the machine, its views or a range found in it.
PhysicalMemory::~PhysicalMemory() {
  for (auto& [base, range] : m_ranges) {
#if defined(__SANITIZE_ADDRESS__)
    for (ULONGLONG page = 0; page < range.length / PAGE_SIZE; ++page) {
      // The checker's marks outlive an unmapping; the next owner of these addresses must start clean.
      if (range.viewUses[page] & kViewPoisoned) ASAN_UNPOISON_MEMORY_REGION(range.view + page * PAGE_SIZE, PAGE_SIZE);
    }
#endif
    munmap(range.viewUses, ViewUsesBytes(range.length));
    munmap(range.view, range.length);
    close(range.fd);
  }
}

bool PhysicalMemory::AddRange(PhysicalKind kind, ULONGLONG base, ULONGLONG length) {
  // The last test refuses a range whose end wraps. One that ends exactly at the top of the address
  // space is refused too, since its end becomes 0.
  if (kind == PhysicalKind::Absent || length == 0 || !PageAligned(base) || !PageAligned(length) ||
      base + length < base) {
    return false;
  }
  std::lock_guard<std::mutex> g(m_lock);
  // Ranges never overlap, so only the two neighbours need checking. With 0x1000 to 0x3000 present,
  // a new base of 0x2000 fails because the previous end, 0x3000, lies above it; a base of 0x3000
  // passes, as touching is allowed.
  auto next = m_ranges.lower_bound(base);
  if (next != m_ranges.end() && next->first < base + length) return false;
  if (next != m_ranges.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second.length > base) return false;
  }
  int fd = memfd_create("zv-physical", MFD_CLOEXEC);
  if (fd < 0) return false;
  // The file starts with no size, and touching a mapped page beyond its end would raise SIGBUS.
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    close(fd);
    return false;
  }
  // Shared, so that another shared mapping of the file sees the same bytes; a private one would
  // get its own copy of a page on the first write.
  const int flags = MAP_SHARED | MAP_NORESERVE;
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, fd, 0);
  // Anonymous memory starts as zeros, so every page begins with no uses and no poison mark.
  void* uses = mmap(nullptr, ViewUsesBytes(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
  if (view == MAP_FAILED || uses == MAP_FAILED) {
    if (view != MAP_FAILED) munmap(view, length);
    if (uses != MAP_FAILED) munmap(uses, ViewUsesBytes(length));
    close(fd);
    return false;
  }
  Range range{kind, base, length, fd, {}, static_cast<BYTE*>(view), static_cast<ULONG*>(uses)};
  // Other kinds keep `taken` empty and so add nothing to PagesInUse.
  if (kind == PhysicalKind::ManagedRam) range.taken.assign(length / PAGE_SIZE, false);
  m_ranges.emplace(base, std::move(range));

  auto list = std::make_unique<RangeList>();
  for (auto& [start, each] : m_ranges) list->push_back(&each);
  // The release store pairs with the acquire loads in FindRange and FindView: a reader that gets
  // the new pointer also sees the finished list and its ranges.
  m_published.store(list.get(), std::memory_order_release);
  m_lists.push_back(std::move(list));
  return true;
}

const PhysicalMemory::Range* PhysicalMemory::FindRange(ULONGLONG address) const {
  const RangeList* list = m_published.load(std::memory_order_acquire);
  if (list == nullptr) return nullptr;
  // Finds the first range that starts above the address, so the one before it is the only
  // candidate. This needs the list sorted by base, as walking the map leaves it.
  auto it = std::upper_bound(list->begin(), list->end(), address,
                             [](ULONGLONG a, const Range* r) { return a < r->base; });
  if (it == list->begin()) return nullptr;
  const Range* range = *std::prev(it);
  // Subtracting cannot wrap here, as the base is at most the address. For base 0x1000 and length
  // 0x2000, 0x2FFF gives 0x1FFF and is inside; 0x3000 gives 0x2000 and is not.
  return address - range->base < range->length ? range : nullptr;
}

const PhysicalMemory::Range* PhysicalMemory::FindView(const void* address) const {
  const RangeList* list = m_published.load(std::memory_order_acquire);
  if (list == nullptr) return nullptr;
  const auto* p = static_cast<const BYTE*>(address);
  // The host chooses where views lie, so their order need not follow the bases and every range is
  // tried.
  for (const Range* range : *list) {
    if (p >= range->view && p < range->view + range->length) return range;
  }
  return nullptr;
}

// The caller holds m_lock. Taking it here would lock it twice when called from KindOf.
const PhysicalMemory::Range* PhysicalMemory::RangeOf(ULONGLONG address) const {
  auto it = m_ranges.upper_bound(address);
  if (it == m_ranges.begin()) return nullptr;
  --it;
  return address - it->first < it->second.length ? &it->second : nullptr;
}

PhysicalKind PhysicalMemory::KindOf(ULONGLONG address) const {
  std::lock_guard<std::mutex> g(m_lock);
  const Range* range = RangeOf(address);
  return range == nullptr ? PhysicalKind::Absent : range->kind;
}

ULONGLONG PhysicalMemory::PagesInUse() const {
  std::lock_guard<std::mutex> g(m_lock);
  ULONGLONG pages = 0;
  for (auto& [base, range] : m_ranges) {
    for (bool taken : range.taken) pages += taken ? 1 : 0;
  }
  return pages;
}

size_t PhysicalMemory::LiveMappings() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_mappings.size() + m_viewMappings.load();
}

ULONGLONG PhysicalMemory::IoSpacePagesMapped(PhysicalKind kind) const {
  return m_ioSpacePages[static_cast<int>(kind)].load();
}

PhysicalMemory& CurrentPhysicalMemory() {
  PhysicalMemory* machine = g_machine.load();
  return machine != nullptr ? *machine : DefaultMachine();
}

// The pointer is shared by all threads, and nested scopes must end in reverse order for each to
// restore the right machine.
ScopedPhysicalMemory::ScopedPhysicalMemory(PhysicalMemory& memory) : m_previous(g_machine.exchange(&memory)) {}
ScopedPhysicalMemory::~ScopedPhysicalMemory() { g_machine.store(m_previous); }

}  // namespace zvnt

PPHYSICAL_MEMORY_RANGE MmGetPhysicalMemoryRanges() {
  zvnt::PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::lock_guard<std::mutex> g(machine.Lock());
  std::vector<PHYSICAL_MEMORY_RANGE> ranges;
  for (auto& [base, range] : machine.Ranges()) {
    if (range.kind != zvnt::PhysicalKind::ManagedRam) continue;
    // Joins managed ranges that touch: 0x0 to 0x1000 and 0x1000 to 0x3000 become one entry of
    // 0x3000 bytes.
    if (!ranges.empty() &&
        static_cast<ULONGLONG>(ranges.back().BaseAddress.QuadPart + ranges.back().NumberOfBytes.QuadPart) == base) {
      ranges.back().NumberOfBytes.QuadPart += static_cast<LONGLONG>(range.length);
      continue;
    }
    PHYSICAL_MEMORY_RANGE r;
    r.BaseAddress.QuadPart = static_cast<LONGLONG>(base);
    r.NumberOfBytes.QuadPart = static_cast<LONGLONG>(range.length);
    ranges.push_back(r);
  }
  // Added even when no managed RAM exists, so the caller can always stop at the zero entry.
  ranges.push_back(PHYSICAL_MEMORY_RANGE{});
  const SIZE_T bytes = ranges.size() * sizeof(PHYSICAL_MEMORY_RANGE);
  auto* list = static_cast<PPHYSICAL_MEMORY_RANGE>(ExAllocatePoolWithTag(NonPagedPool, bytes, zvnt::PoolTag("MmPr")));
  if (list == nullptr) return nullptr;
  std::copy(ranges.begin(), ranges.end(), list);
  return list;
}
