// The machine's physical address space. Tests describe it range by range: RAM the system manages (page
// allocation takes from it and the system's list of memory ranges names it), RAM it does not manage, and device
// memory; every other address is absent and reads all ones. RAM and device memory are backed by sparse host
// memory, so a machine of many gigabytes costs only the pages that are touched, and every mapping of a page is an
// alias of the same bytes. Each range also stays mapped whole in the process (its view), so that mapping its pages
// needs neither a system call nor the machine's lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/nt/kernel_types.h"

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;
using PFN_NUMBER = ULONG_PTR;
using PPFN_NUMBER = PFN_NUMBER*;

struct PHYSICAL_MEMORY_RANGE {
  PHYSICAL_ADDRESS BaseAddress;
  LARGE_INTEGER NumberOfBytes;
};
using PPHYSICAL_MEMORY_RANGE = PHYSICAL_MEMORY_RANGE*;

// The ranges of RAM the system manages, in address order, ending with an entry whose base and size are 0; a
// non-paged pool block ("MmPr") the caller frees with ExFreePool. nullptr when pool runs out.
PPHYSICAL_MEMORY_RANGE MmGetPhysicalMemoryRanges();

namespace zvnt {

enum class PhysicalKind { Absent, ManagedRam, UnmanagedRam, Device };

class PhysicalMemory {
 public:
  PhysicalMemory() = default;
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // Page-aligned, not empty and overlapping no range added before; false otherwise.
  bool AddRange(PhysicalKind kind, ULONGLONG base, ULONGLONG length);
  PhysicalKind KindOf(ULONGLONG address) const;

  // Managed pages handed out and not freed.
  ULONGLONG PagesInUse() const;
  // Mappings (I/O space and locked pages) not yet undone.
  size_t LiveMappings() const;
  // How many times a page of this kind was mapped as I/O space.
  ULONGLONG IoSpacePagesMapped(PhysicalKind kind) const;

  // For the page allocator and the mapper.
  struct Range {
    PhysicalKind kind;
    ULONGLONG base;
    ULONGLONG length;
    int fd;                      // sparse host backing; -1 for none
    std::vector<bool> taken;     // managed RAM: pages handed out
    BYTE* view = nullptr;        // the whole range, mapped once
    ULONG* viewUses = nullptr;   // per page: live mappings handed out through the view, and kViewPoisoned
  };
  // A page of a view the address checker was told not to let anyone touch (set in checking builds only).
  static constexpr ULONG kViewPoisoned = 0x80000000;
  struct Mapping {
    std::vector<PFN_NUMBER> frames;
  };
  std::mutex& Lock() const { return m_lock; }
  std::map<ULONGLONG, Range>& Ranges() { return m_ranges; }  // by base
  std::map<ULONG_PTR, Mapping>& Mappings() { return m_mappings; }  // by page-aligned address
  const Range* RangeOf(ULONGLONG address) const;
  // Without the lock: the range holding a physical address, or the one whose view holds a process address.
  const Range* FindRange(ULONGLONG address) const;
  const Range* FindView(const void* address) const;
  void CountIoSpacePage(PhysicalKind kind) { ++m_ioSpacePages[static_cast<int>(kind)]; }
  void CountViewMappings(LONG change) { m_viewMappings += change; }
  // Taken around a change of view uses when the build checks addresses (see the mapper).
  std::mutex& ViewCheckLock() { return m_viewCheckLock; }

 private:
  using RangeList = std::vector<const Range*>;  // by base

  mutable std::mutex m_lock;
  std::map<ULONGLONG, Range> m_ranges;
  std::map<ULONG_PTR, Mapping> m_mappings;
  std::atomic<ULONGLONG> m_ioSpacePages[4] = {};
  std::atomic<size_t> m_viewMappings{0};
  // Lookups read the newest list without the lock; the older ones stay until the machine goes (ranges are few).
  std::atomic<const RangeList*> m_published{nullptr};
  std::vector<std::unique_ptr<RangeList>> m_lists;
  std::mutex m_viewCheckLock;
};

PhysicalMemory& CurrentPhysicalMemory();

// Installs a machine for its lifetime; by default the machine has no memory at all.
class ScopedPhysicalMemory {
 public:
  explicit ScopedPhysicalMemory(PhysicalMemory& memory);
  ~ScopedPhysicalMemory();
  ScopedPhysicalMemory(const ScopedPhysicalMemory&) = delete;
  ScopedPhysicalMemory& operator=(const ScopedPhysicalMemory&) = delete;

 private:
  PhysicalMemory* m_previous;
};

}  // namespace zvnt
