/*
 * Runs one detection that looks for RAM above the highest address the system manages. CheckMemory
 * takes the run by moving m_code from 0 to kDetecting, and Detect goes through its conditions,
 * finds the end of managed memory, walks the firmware map and tests a candidate's first page. The
 * result is a code in m_code, with m_start and m_size filled in before the found code shows.
 * Readers go through CheckMemory first and use the two fields only when it gives true.
 */
#include "driver/unmanaged_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/driver_parameters.h"
#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "platform/nt/irql.h"
#include "platform/nt/physical_mappings.h"
#include "platform/nt/processor_features.h"
#include "platform/nt/rtl_memory.h"

namespace {

// Held in m_code while one caller detects, so it must not be a bit that any result code uses.
constexpr ULONG kDetecting = 16;
// With 4096-byte pages this is 1024 words.
constexpr ULONG kWordsPerPage = PAGE_SIZE / sizeof(ULONG);

// The words are volatile so that the compiler keeps each store, even when a second pattern follows
// at once.
void Fill(volatile ULONG* words, ULONG pattern) {
  for (ULONG i = 0; i < kWordsPerPage; ++i) words[i] = pattern;
}

// High and Low split a 64-bit value for the two %08lx of a trace text: 0x140000000 prints as
// 0x00000001:0x40000000.
ULONG High(ULONGLONG value) { return static_cast<ULONG>(value >> 32); }
ULONG Low(ULONGLONG value) { return static_cast<ULONG>(value); }

}  // namespace

UnMemChecker::UnMemChecker(ULONG systemMajorVersion, const X86BiosRoutines* bios)
    : m_systemMajorVersion(systemMajorVersion), m_biosBound(bios != nullptr) {
  // A copy is kept, so the caller's structure need not outlive the checker.
  if (bios != nullptr) m_bios = *bios;
}

// Built by placement in driver pool, which is why Delete runs the destructor by hand and then
// gives the memory back with ZvFreePool.
UnMemChecker* UnMemChecker::Create(ULONG systemMajorVersion, const X86BiosRoutines* bios) {
  void* memory = ZvAllocatePool(sizeof(UnMemChecker));
  return memory == nullptr ? nullptr : new (memory) UnMemChecker(systemMajorVersion, bios);
}

void UnMemChecker::Delete(UnMemChecker* checker) {
  if (checker == nullptr) return;
  checker->~UnMemChecker();
  ZvFreePool(checker);
}

void UnMemChecker::AllowDetection() {
  ULONG expected = zv::DIO_UM_NOT_RUN;
  // Only a checker that has not run is changed. A later call finds another code and leaves a
  // running or finished detection as it is.
  m_code.compare_exchange_strong(expected, 0);
}

bool UnMemChecker::CheckMemory() {
  ULONG expected = 0;
  // Only the caller that changes 0 to kDetecting goes on. For others the failed exchange puts the
  // current code into `expected`, and they answer from it without waiting.
  if (!m_code.compare_exchange_strong(expected, kDetecting)) return (expected & zv::DIO_UM_FOUND) != 0;
  const ULONG code = Detect();
  m_code.fetch_or(code);
  ZvFreePool(m_testPage);
  m_testPage = nullptr;
  // The running bit goes last, after the test page is given back and the result is in, so the code
  // never falls back to 0 between the two and no second detection can start.
  m_code.fetch_and(~kDetecting);
  return (m_code.load() & zv::DIO_UM_FOUND) != 0;
}

ULONG UnMemChecker::Detect() {
  PAGED_CODE();
  // 1 is in place before the read; a value of 0 afterwards is what switches the detection off.
  ULONG enabled = 1;
  ReadParameterDword(u"EnableUnmanagedMemory", enabled);
  if (enabled == 0) {
    etrace.Write(TRACE_INFORMATION, "UnMemChecker:CheckMemory: Unmanaged memory is disabled by registry\n");
    return zv::DIO_UM_SWITCHED_OFF;
  }
  // Without PAE a 32-bit system cannot map physical addresses above 4 GiB.
  if (!ExIsProcessorFeaturePresent(PF_PAE_ENABLED)) {
    etrace.Write(TRACE_INFORMATION, "UnMemChecker:CheckMemory: PAE is not enabled\n");
    return zv::DIO_UM_NO_PAE;
  }
  // TestPage saves the tested page's content here, so the buffer must exist before the firmware
  // map is walked. CheckMemory frees it on every way out.
  m_testPage = static_cast<ULONG*>(ZvAllocatePool(PAGE_SIZE, true));
  if (m_testPage == nullptr) {
    etrace.Write(TRACE_ERROR, "UnMemChecker:InitTestPages: Can not allocate test page\n");
    return zv::DIO_UM_TEST_PAGE_FAILED;
  }
  if (!SetManagedMemoryEnd()) return zv::DIO_UM_RANGES_FAILED;
  if (m_systemMajorVersion >= 6 && m_biosBound) {
    return SetBiosUnmanagedMemoryParams() ? zv::DIO_UM_FOUND : zv::DIO_UM_NONE_FOUND;
  }
  // Without the firmware's map nothing tells which addresses are RAM, and writing test patterns to addresses
  // that may belong to a device is no way to find out.
  etrace.Write(TRACE_INFORMATION, "UnMemChecker:CheckMemory: No firmware memory map\n");
  return zv::DIO_UM_NONE_FOUND;
}

bool UnMemChecker::SetManagedMemoryEnd() {
  PPHYSICAL_MEMORY_RANGE ranges = MmGetPhysicalMemoryRanges();
  ULONGLONG end = 0;
  if (ranges == nullptr) {
    etrace.Write(TRACE_ERROR, "UnMemChecker:SetManagedMemoryEnd: Cannot get memory ranges\n");
  } else {
    // The list ends with an entry whose base and length are both 0. The ranges need not be in
    // order for this: the highest end wins, so 0x100000 plus 0xBFF00000 gives 0xC0000000.
    for (PPHYSICAL_MEMORY_RANGE r = ranges; r->BaseAddress.QuadPart != 0 || r->NumberOfBytes.QuadPart != 0; ++r) {
      end = std::max(end, static_cast<ULONGLONG>(r->BaseAddress.QuadPart + r->NumberOfBytes.QuadPart));
    }
    // MmGetPhysicalMemoryRanges leaves the freeing of its array to the caller.
    ExFreePool(ranges);
  }
  etrace.Write(end > 0 ? TRACE_INFORMATION : TRACE_ERROR,
               "UnMemChecker:SetManagedMemoryEnd: Managed memory end 0x%08lx:0x%08lx\n", High(end), Low(end));
  // Only a loan of the field: SetBiosUnmanagedMemoryParams reads it as the managed end and
  // replaces it when it finds a range. If none is found the managed end stays here, so m_start
  // means nothing without the found code.
  m_start = end;
  return ranges != nullptr && end > 0;
}

bool UnMemChecker::SetBiosUnmanagedMemoryParams() {
  const ULONGLONG managedEnd = m_start;
  ULONG windowStart = 0;
  ULONG windowPages = 0;
  ReadParameterDword(u"UnmanagedMemoryPageStart", windowStart);
  ReadParameterDword(u"UnmanagedMemoryPages", windowPages);

  ULONGLONG bestFirst = 0;
  ULONGLONG bestPages = 0;
  BiosMemoryMap* map = nullptr;
  if (NT_SUCCESS(ReadBiosMemoryMap(m_bios, &map))) {
    const BiosMemoryMapEntry* entries = BiosMemoryMapEntries(map);
    for (ULONG i = 0; i < map->Count; ++i) {
      const BiosMemoryMapEntry& e = entries[i];
      if (e.Type != BIOS_MEMORY_RAM) continue;
      // A length that would run past 64 bits is cut at the highest address instead of wrapping to
      // a low end.
      const ULONGLONG end = e.Length > ~ULONGLONG(0) - e.Base ? ~ULONGLONG(0) : e.Base + e.Length;
      if (end <= managedEnd) continue;
      // RAM kept from the system at boot usually ends a firmware range that the system uses the start of: the
      // part above the managed end is as unmanaged as a range that starts there.
      const ULONGLONG from = std::max(e.Base, managedEnd);
      // The start is rounded up and the end down, so only whole pages count. With a managed end of
      // 0xC0000000 and a RAM entry from 0x100000 to 0x140000000, first is 0xC0000 and last
      // 0x140000: 0x80000 pages, or 2048 Mb.
      ULONGLONG first = (from + PAGE_SIZE - 1) / PAGE_SIZE;
      ULONGLONG last = end / PAGE_SIZE;  // exclusive
      if (first >= last) continue;
      // The window counts only when both values are nonzero. Start 0xD0000 with 0x10000 pages cuts
      // the range above to pages 0xD0000 up to, but not including, 0xE0000.
      if (windowStart != 0 && windowPages != 0) {
        const ULONGLONG windowEnd = ULONGLONG(windowStart) + windowPages;
        if (last <= windowStart || first >= windowEnd) continue;
        first = std::max<ULONGLONG>(first, windowStart);
        last = std::min(last, windowEnd);
      }
      // The size is compared first, so a page is written only for a range that would become the
      // best. Of two equal ranges the earlier one stays, and a range whose first page fails leaves
      // the previous best in place.
      if (last - first > bestPages && TestPage(first)) {
        bestFirst = first;
        bestPages = last - first;
      }
    }
    ZvFreePool(map);
  }
  if (bestPages == 0) {
    etrace.Write(TRACE_INFORMATION, "UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory is not found\n");
    return false;
  }
  const ULONGLONG start = bestFirst * PAGE_SIZE;
  m_start = start;
  m_size = bestPages * PAGE_SIZE;
  etrace.Write(TRACE_INFORMATION, "UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory start 0x%08lx:0x%08lx\n",
               High(start), Low(start));
  etrace.Write(TRACE_INFORMATION, "UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory size %lu Mb\n",
               static_cast<ULONG>(m_size.load() >> 20));
  return true;
}

bool UnMemChecker::TestPage(ULONGLONG page) {
  PHYSICAL_ADDRESS address;
  address.QuadPart = static_cast<LONGLONG>(page * PAGE_SIZE);
  // Mapped uncached, so that the patterns are read back from the memory itself and not from the
  // processor's cache.
  auto* words = static_cast<volatile ULONG*>(MmMapIoSpace(address, PAGE_SIZE, MmNonCached));
  if (words == nullptr) return false;
  bool passed = false;
  const auto* view = const_cast<const ULONG*>(words);
  // A page where nothing answers reads all ones; it is not written.
  if (MmGetPhysicalAddress(const_cast<ULONG*>(view)).QuadPart == address.QuadPart &&
      RtlCompareMemoryUlong(view, PAGE_SIZE, 0xFFFFFFFF) != PAGE_SIZE) {
    // RtlCompareMemoryUlong returns the number of matching bytes, so only PAGE_SIZE means the
    // whole page. Zeros and then ones make every bit take both values, and the saved content goes
    // back whether or not the test passed.
    for (ULONG i = 0; i < kWordsPerPage; ++i) m_testPage[i] = words[i];
    Fill(words, 0);
    const bool zeros = RtlCompareMemoryUlong(view, PAGE_SIZE, 0) == PAGE_SIZE;
    Fill(words, 0xFFFFFFFF);
    const bool ones = RtlCompareMemoryUlong(view, PAGE_SIZE, 0xFFFFFFFF) == PAGE_SIZE;
    passed = zeros && ones;
    for (ULONG i = 0; i < kWordsPerPage; ++i) words[i] = m_testPage[i];
  }
  MmUnmapIoSpace(const_cast<ULONG*>(view), PAGE_SIZE);
  return passed;
}

bool UnMemChecker::GetRange(ULONGLONG wanted, ULONGLONG& start, ULONGLONG& size) {
  if (!CheckMemory()) {
    start = 0;
    size = 0;
    return false;
  }
  start = m_start;
  // The caller may get less than it asked for: 4 GiB wanted with 2 GiB found gives 2 GiB.
  size = std::min(wanted, m_size.load());
  return true;
}

bool UnMemChecker::Query(UnMemChecker* checker, zv::DioUnmanagedMemory& reply) {
  if (checker == nullptr) {
    reply = {zv::DIO_UM_NO_CHECKER, 0};
    return false;
  }
  // The result is not needed here, as the code in the reply tells it; the size stays 0 unless a
  // range was found.
  checker->CheckMemory();
  reply = {checker->Code(), checker->Size()};
  return true;
}
