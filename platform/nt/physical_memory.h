// The machine's physical address space. Tests describe it range by range: RAM the system manages (page
// allocation takes from it and the system's list of memory ranges names it), RAM it does not manage, and device
// memory; every other address is absent and reads all ones. RAM and device memory are backed by sparse host
// memory, so a machine of many gigabytes costs only the pages that are touched, and every mapping of a page is an
// alias of the same bytes.
#pragma once

#include <map>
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
  };
  struct Mapping {
    std::vector<PFN_NUMBER> frames;
  };
  std::mutex& Lock() const { return m_lock; }
  std::map<ULONGLONG, Range>& Ranges() { return m_ranges; }  // by base
  std::map<ULONG_PTR, Mapping>& Mappings() { return m_mappings; }  // by page-aligned address
  const Range* RangeOf(ULONGLONG address) const;
  void CountIoSpacePage(PhysicalKind kind) { ++m_ioSpacePages[static_cast<int>(kind)]; }

 private:
  mutable std::mutex m_lock;
  std::map<ULONGLONG, Range> m_ranges;
  std::map<ULONG_PTR, Mapping> m_mappings;
  ULONGLONG m_ioSpacePages[4] = {};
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
