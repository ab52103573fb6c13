#include "platform/nt/physical_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "platform/nt/pool.h"

namespace zvnt {
namespace {

PhysicalMemory& DefaultMachine() {
  static auto* machine = new PhysicalMemory;  // outlives every thread of the model
  return *machine;
}

std::atomic<PhysicalMemory*> g_machine{nullptr};

bool PageAligned(ULONGLONG value) { return (value & (PAGE_SIZE - 1)) == 0; }

}  // namespace

PhysicalMemory::~PhysicalMemory() {
  for (auto& [base, range] : m_ranges) {
    if (range.fd >= 0) close(range.fd);
  }
}

bool PhysicalMemory::AddRange(PhysicalKind kind, ULONGLONG base, ULONGLONG length) {
  if (kind == PhysicalKind::Absent || length == 0 || !PageAligned(base) || !PageAligned(length) ||
      base + length < base) {
    return false;
  }
  std::lock_guard<std::mutex> g(m_lock);
  auto next = m_ranges.lower_bound(base);
  if (next != m_ranges.end() && next->first < base + length) return false;
  if (next != m_ranges.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second.length > base) return false;
  }
  int fd = memfd_create("zv-physical", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    close(fd);
    return false;
  }
  Range range{kind, base, length, fd, {}};
  if (kind == PhysicalKind::ManagedRam) range.taken.assign(length / PAGE_SIZE, false);
  m_ranges.emplace(base, std::move(range));
  return true;
}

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
  return m_mappings.size();
}

ULONGLONG PhysicalMemory::IoSpacePagesMapped(PhysicalKind kind) const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_ioSpacePages[static_cast<int>(kind)];
}

PhysicalMemory& CurrentPhysicalMemory() {
  PhysicalMemory* machine = g_machine.load();
  return machine != nullptr ? *machine : DefaultMachine();
}

ScopedPhysicalMemory::ScopedPhysicalMemory(PhysicalMemory& memory) : m_previous(g_machine.exchange(&memory)) {}
ScopedPhysicalMemory::~ScopedPhysicalMemory() { g_machine.store(m_previous); }

}  // namespace zvnt

PPHYSICAL_MEMORY_RANGE MmGetPhysicalMemoryRanges() {
  zvnt::PhysicalMemory& machine = zvnt::CurrentPhysicalMemory();
  std::lock_guard<std::mutex> g(machine.Lock());
  std::vector<PHYSICAL_MEMORY_RANGE> ranges;
  for (auto& [base, range] : machine.Ranges()) {
    if (range.kind != zvnt::PhysicalKind::ManagedRam) continue;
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
  ranges.push_back(PHYSICAL_MEMORY_RANGE{});
  const SIZE_T bytes = ranges.size() * sizeof(PHYSICAL_MEMORY_RANGE);
  auto* list = static_cast<PPHYSICAL_MEMORY_RANGE>(ExAllocatePoolWithTag(NonPagedPool, bytes, zvnt::PoolTag("MmPr")));
  if (list == nullptr) return nullptr;
  std::copy(ranges.begin(), ranges.end(), list);
  return list;
}
