// The machine's physical address space: ranges, the system's list of managed RAM, pages for MDLs with partial
// success, and mappings that alias the pages they map.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/nt/bugcheck.h"
#include "platform/nt/page_allocation.h"
#include "platform/nt/pool.h"

namespace {

using zvnt::PhysicalKind;

constexpr ULONGLONG MB = 1024 * 1024;
constexpr ULONGLONG GB = 1024 * MB;

// QuadPart is signed, so ~0ULL is stored as -1 with the same bits and still serves as the highest
// address.
PHYSICAL_ADDRESS Pa(ULONGLONG value) {
  PHYSICAL_ADDRESS a;
  a.QuadPart = static_cast<LONGLONG>(value);
  return a;
}

// Linux shows one line per mapping in this file, so the line count is the number of mappings the
// process has.
size_t HostMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// A partial MDL of `length` bytes at `offset` into `whole`, mapped; its address through *address.
PMDL MapPart(PMDL whole, ULONG offset, ULONG length, UCHAR** address) {
  // The MDL's virtual address serves here as the base for naming a position within it; nothing is
  // read through it.
  PVOID at = static_cast<char*>(MmGetMdlVirtualAddress(whole)) + offset;
  PMDL part = IoAllocateMdl(at, length, FALSE, FALSE, nullptr);
  // On this path *address is left alone, so callers set it to null beforehand. If only the mapping
  // fails, *address is null but the MDL is still returned and must be freed.
  if (part == nullptr) return nullptr;
  IoBuildPartialMdl(whole, part, at, length);
  *address = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(part, NormalPagePriority));
  return part;
}

// Gives each test a small machine with 3 MB of managed RAM in two ranges, and checks afterwards
// that no mapping, page or pool block is left.
class PhysicalMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1 MB and 2 MB of managed RAM with a hole, unmanaged RAM at 4 GB, a device window below it.
    ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x100000, 1 * MB));
    ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x400000, 2 * MB));
    ASSERT_TRUE(machine.AddRange(PhysicalKind::Device, 0xF0000000, 16 * MB));
    ASSERT_TRUE(machine.AddRange(PhysicalKind::UnmanagedRam, 4 * GB, 4 * GB));
  }
  void TearDown() override {
    EXPECT_EQ(machine.LiveMappings(), 0u);
    EXPECT_EQ(machine.PagesInUse(), 0u);
    EXPECT_EQ(leaks.Describe(), "");
  }
  // Declared first, so the snapshot is taken before the machine exists. The machine in turn must
  // outlive the scope object below, which refers to it.
  zvnt::PoolSnapshot leaks;
  zvnt::PhysicalMemory machine;
  zvnt::ScopedPhysicalMemory use{machine};
};

TEST_F(PhysicalMemory, RangesMustBeAlignedAndApart) {
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x180000, MB));       // overlaps the first
  // 0x80000 + 0x81000 = 0x101000, one page past the start of the first range.
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x80000, 0x81000));   // runs into the first
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x1000800, 0x1000));  // not page-aligned
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x1000000, 0));
  EXPECT_FALSE(machine.AddRange(PhysicalKind::Absent, 0x1000000, 0x1000));
  // The first range ends before 0x200000, so touching is allowed where overlapping is not.
  EXPECT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x200000, 0x1000));    // just behind the first

  EXPECT_EQ(machine.KindOf(0x100000), PhysicalKind::ManagedRam);
  EXPECT_EQ(machine.KindOf(0x300000), PhysicalKind::Absent);
  // The window covers 0xF0000000 up to but not including 0xF1000000, so this is its last byte.
  EXPECT_EQ(machine.KindOf(0xF0FFFFFF), PhysicalKind::Device);
  EXPECT_EQ(machine.KindOf(8 * GB - 1), PhysicalKind::UnmanagedRam);
  EXPECT_EQ(machine.KindOf(8 * GB), PhysicalKind::Absent);
}

TEST_F(PhysicalMemory, SystemRangesListManagedRamOnlyAndEndWithAnEmptyEntry) {
  ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x200000, 0x1000));  // joins the first range
  PPHYSICAL_MEMORY_RANGE ranges = MmGetPhysicalMemoryRanges();
  ASSERT_NE(ranges, nullptr);
  EXPECT_EQ(ranges[0].BaseAddress.QuadPart, 0x100000);
  // The two touching ranges come back as a single entry of 1 MB plus one page.
  EXPECT_EQ(ranges[0].NumberOfBytes.QuadPart, LONGLONG(MB + 0x1000));
  EXPECT_EQ(ranges[1].BaseAddress.QuadPart, 0x400000);
  EXPECT_EQ(ranges[1].NumberOfBytes.QuadPart, LONGLONG(2 * MB));
  EXPECT_EQ(ranges[2].BaseAddress.QuadPart, 0);
  EXPECT_EQ(ranges[2].NumberOfBytes.QuadPart, 0);
  // The list is a pool block that the caller owns.
  ExFreePool(ranges);

  // Makes the next pool allocation with this tag fail, and the query must then return null.
  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("MmPr"));
  EXPECT_EQ(MmGetPhysicalMemoryRanges(), nullptr);
}

// Each row gives an address window and a size. A short supply yields a smaller MDL unless the flag
// demands all of it, and no page at all yields null.
TEST_F(PhysicalMemory, PagesForAnMdlMayBeFewerThanAskedAndStayInTheirWindow) {
  struct Case {
    ULONGLONG low, high, bytes;
    ULONG flags;
    ULONGLONG expectBytes;  // 0: no MDL
  } cases[] = {
      {0, ~0ULL, 64 * 1024, 0, 64 * 1024},
      {0, ~0ULL, 5 * MB, 0, 3 * MB},                             // all there is
      {0, ~0ULL, 5 * MB, MM_ALLOCATE_FULLY_REQUIRED, 0},
      {0x400000, ~0ULL, 5 * MB, 0, 2 * MB},                      // above the low end only
      {0, 0x400000 + 0x1FFF, 5 * MB, 0, MB + 0x2000},            // a page must fit below the high end whole
      {8 * GB, ~0ULL, MB, 0, 0},                                 // no managed RAM there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    PMDL mdl = MmAllocatePagesForMdlEx(Pa(c.low), Pa(c.high), Pa(0), c.bytes, MmCached, c.flags);
    if (c.expectBytes == 0) {
      EXPECT_EQ(mdl, nullptr);
      continue;
    }
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(MmGetMdlByteCount(mdl), c.expectBytes);
    EXPECT_EQ(machine.PagesInUse(), c.expectBytes / PAGE_SIZE);
    // The MDL stores page frame numbers, so each is multiplied by the page size to get an address.
    // The high end is inclusive, hence the comparison with the last byte of the page.
    for (ULONG i = 0; i < c.expectBytes / PAGE_SIZE; ++i) {
      const ULONGLONG address = ULONGLONG(MmGetMdlPfnArray(mdl)[i]) * PAGE_SIZE;
      EXPECT_EQ(machine.KindOf(address), PhysicalKind::ManagedRam);
      EXPECT_GE(address, c.low);
      EXPECT_LE(address + PAGE_SIZE - 1, c.high);
    }
    // This returns the pages but not the MDL, which is a pool block of its own and is freed next.
    MmFreePagesFromMdl(mdl);
    ExFreePool(mdl);
    EXPECT_EQ(machine.PagesInUse(), 0u);
  }
}

TEST_F(PhysicalMemory, MdlPagesComeZeroedAndPartialMdlsAliasThem) {
  PMDL first = MmAllocatePagesForMdl(Pa(0), Pa(~0ULL), Pa(0), 8 * PAGE_SIZE);
  ASSERT_NE(first, nullptr);
  auto* whole = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(first, NormalPagePriority));
  ASSERT_NE(whole, nullptr);
  for (ULONG i = 0; i < 8 * PAGE_SIZE; ++i) ASSERT_EQ(whole[i], 0) << i;
  // Covers page 3 from byte 100 up to byte 99 of page 5, so the partial MDL below lies wholly
  // inside the pattern.
  std::memset(whole + 3 * PAGE_SIZE + 100, 0x5A, 2 * PAGE_SIZE);

  // A partial MDL from the middle of page 3 over the page boundary sees the same bytes, and writes through it
  // reach the whole.
  PVOID partAddress = static_cast<char*>(MmGetMdlVirtualAddress(first)) + 3 * PAGE_SIZE + 100;
  PMDL part = IoAllocateMdl(partAddress, PAGE_SIZE, FALSE, FALSE, nullptr);
  ASSERT_NE(part, nullptr);
  IoBuildPartialMdl(first, part, partAddress, PAGE_SIZE);
  auto* view = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(part, NormalPagePriority));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0x5A);
  EXPECT_EQ(view[PAGE_SIZE - 1], 0x5A);
  // The offset of 100 within page 3 is kept in the physical address.
  EXPECT_EQ(MmGetPhysicalAddress(view).QuadPart,
            LONGLONG(MmGetMdlPfnArray(first)[3]) * PAGE_SIZE + 100);
  view[1] = 0x77;
  EXPECT_EQ(whole[3 * PAGE_SIZE + 101], 0x77);
  IoFreeMdl(part);  // undoes its mapping

  // The mapping goes first, while the MDL still holds the pages it shows.
  MmUnmapLockedPages(whole, first);
  MmFreePagesFromMdl(first);
  ExFreePool(first);

  // Pages given back come zeroed to the next owner.
  PMDL again = MmAllocatePagesForMdl(Pa(0), Pa(~0ULL), Pa(0), 8 * PAGE_SIZE);
  ASSERT_NE(again, nullptr);
  auto* fresh = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(again, NormalPagePriority));
  // This is the offset at which 0x77 was written through the partial view.
  EXPECT_EQ(fresh[3 * PAGE_SIZE + 101], 0);
  MmUnmapLockedPages(fresh, again);
  MmFreePagesFromMdl(again);
  ExFreePool(again);
}

TEST_F(PhysicalMemory, IoSpaceAliasesUnmanagedRamReadsAbsentAsOnesAndRefusesManagedRam) {
  // The address need not be page-aligned: the result carries the offset 0x10, so five bytes
  // further is physical 6 GB + 0x15.
  auto* a = static_cast<UCHAR*>(MmMapIoSpace(Pa(6 * GB + 0x10), 64, MmNonCached));
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x3C, 64);
  EXPECT_EQ(MmGetPhysicalAddress(a + 5).QuadPart, LONGLONG(6 * GB + 0x15));
  MmUnmapIoSpace(a, 64);
  auto* b = static_cast<UCHAR*>(MmMapIoSpace(Pa(6 * GB), PAGE_SIZE, MmCached));
  ASSERT_NE(b, nullptr);
  // The 64 bytes written fill 0x10 to 0x4F, which makes 0x50 the first untouched byte.
  EXPECT_EQ(b[0x10], 0x3C);  // the bytes stayed in the page
  EXPECT_EQ(b[0x4F], 0x3C);
  EXPECT_EQ(b[0x50], 0);
  MmUnmapIoSpace(b, PAGE_SIZE);

  // Over the end of unmanaged RAM: one contiguous view, the absent part all ones.
  auto* edge = static_cast<UCHAR*>(MmMapIoSpace(Pa(8 * GB - PAGE_SIZE), 2 * PAGE_SIZE, MmNonCached));
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge[0], 0);
  EXPECT_EQ(edge[PAGE_SIZE], 0xFF);
  EXPECT_EQ(edge[2 * PAGE_SIZE - 1], 0xFF);
  EXPECT_EQ(MmGetPhysicalAddress(edge + PAGE_SIZE).QuadPart, LONGLONG(8 * GB));
  MmUnmapIoSpace(edge, 2 * PAGE_SIZE);
  // All these views are already unmapped, so the counter adds up pages mapped so far. Unmanaged
  // RAM has three: one each for a, b and the first page of edge.
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Absent), 1u);
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::UnmanagedRam), 3u);

  // Managed RAM is refused, and so is a length of zero.
  EXPECT_EQ(MmMapIoSpace(Pa(0x100000 + 0x800), 16, MmNonCached), nullptr);
  EXPECT_EQ(MmMapIoSpace(Pa(4 * GB), 0, MmNonCached), nullptr);
  // An address outside the machine's mappings translates to 0.
  EXPECT_EQ(MmGetPhysicalAddress(this).QuadPart, 0);
}

TEST_F(PhysicalMemory, MappingsOfNeighbouringPagesAddNoHostMappingAndOverlapSafely) {
  PMDL whole = MmAllocatePagesForMdl(Pa(0), Pa(~0ULL), Pa(0), 16 * PAGE_SIZE);
  ASSERT_NE(whole, nullptr);
  auto* all = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(whole, NormalPagePriority));
  ASSERT_NE(all, nullptr);
  for (ULONG i = 0; i < 16; ++i) std::memset(all + i * PAGE_SIZE, 0x10 + i, PAGE_SIZE);

  // Many live mappings of the same pages, as concurrent reads make them, cost the process no mapping each.
  const size_t before = HostMappings();
  std::vector<PMDL> parts;
  for (ULONG i = 0; i < 64; ++i) {
    UCHAR* at = nullptr;
    // Each part reaches 100 bytes into the next page, so it may start in pages 0 to 14 only; from
    // page 15 it would run past the end.
    const ULONG offset = (i % 15) * PAGE_SIZE + 100;
    parts.push_back(MapPart(whole, offset, PAGE_SIZE, &at));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at[0], 0x10 + i % 15);
    // Byte 100 + 4095 = 4195 lies in the following page, whose fill value is one higher.
    EXPECT_EQ(at[PAGE_SIZE - 1], 0x10 + i % 15 + 1);
    EXPECT_EQ(MmGetPhysicalAddress(at).QuadPart, LONGLONG(MmGetMdlPfnArray(whole)[i % 15]) * PAGE_SIZE + 100);
  }
  // One host mapping per part would add 64. The margin of 8 leaves room for mappings the process
  // makes for other reasons.
  EXPECT_LT(HostMappings(), before + 8);
  // The 64 parts and the whole.
  EXPECT_EQ(machine.LiveMappings(), 65u);

  // Undoing the overlapping mappings leaves the whole one working, whichever goes first.
  for (PMDL part : parts) IoFreeMdl(part);
  EXPECT_EQ(machine.LiveMappings(), 1u);
  for (ULONG i = 0; i < 16; ++i) ASSERT_EQ(all[i * PAGE_SIZE + 7], 0x10 + i) << i;
  EXPECT_NE(MmGetPhysicalAddress(all + 15 * PAGE_SIZE).QuadPart, 0);
  MmUnmapLockedPages(all, whole);
  // Compares the address only; the memory behind it must not be touched any more.
  EXPECT_EQ(MmGetPhysicalAddress(all).QuadPart, 0) << "no mapping holds the address any more";
  MmFreePagesFromMdl(whole);
  ExFreePool(whole);
}

// Four threads map and unmap overlapping parts of the same eight pages, and each checks that it
// sees the right bytes across a page boundary.
TEST_F(PhysicalMemory, ReadersMapTheSamePagesAtOnce) {
  PMDL whole = MmAllocatePagesForMdl(Pa(0), Pa(~0ULL), Pa(0), 8 * PAGE_SIZE);
  ASSERT_NE(whole, nullptr);
  {
    auto* all = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(whole, NormalPagePriority));
    for (ULONG i = 0; i < 8 * PAGE_SIZE; ++i) all[i] = static_cast<UCHAR>(i / PAGE_SIZE + 1);
    // Undone before the readers start, so that no lasting mapping keeps the pages mapped while
    // theirs come and go.
    MmUnmapLockedPages(all, whole);
  }
  std::vector<std::thread> readers;
  // One slot per reader, each written by its own thread only, so no lock is needed. They are read
  // after all threads have joined.
  std::vector<int> wrong(4, 0);
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (ULONG n = 0; n < 2000; ++n) {
        // Pages 0 to 6 only, because each part runs on into the page behind it. Page p is filled
        // with p + 1, so the part begins with p + 1 and ends with p + 2.
        const ULONG page = (n + r) % 7;
        UCHAR* at = nullptr;
        PMDL part = MapPart(whole, page * PAGE_SIZE + 512, PAGE_SIZE, &at);
        if (part == nullptr || at == nullptr || at[0] != page + 1 || at[PAGE_SIZE - 1] != page + 2) ++wrong[r];
        if (part != nullptr) IoFreeMdl(part);
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_EQ(machine.LiveMappings(), 0u);
  MmFreePagesFromMdl(whole);
  ExFreePool(whole);
}

// Each address is first mapped and properly unmapped, which leaves it stale. Unmapping it again,
// or unmapping an address that never was mapped, must stop the machine.
TEST_F(PhysicalMemory, UnmappingWhatIsNotMappedStopsTheMachine) {
  zvnt::ScopedThrowingBugCheck stops;
  PMDL pages = MmAllocatePagesForMdl(Pa(0), Pa(~0ULL), Pa(0), 2 * PAGE_SIZE);
  ASSERT_NE(pages, nullptr);
  auto* unmanaged = static_cast<UCHAR*>(MmMapIoSpace(Pa(5 * GB), PAGE_SIZE, MmCached));
  auto* absent = static_cast<UCHAR*>(MmMapIoSpace(Pa(0x300000), PAGE_SIZE, MmCached));  // a fresh range of ones
  ASSERT_NE(unmanaged, nullptr);
  ASSERT_NE(absent, nullptr);
  MmUnmapIoSpace(unmanaged, PAGE_SIZE);
  MmUnmapIoSpace(absent, PAGE_SIZE);
  UCHAR* mapped = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(pages, NormalPagePriority));
  MmUnmapLockedPages(mapped, pages);
  // An ordinary local variable, whose address no mapping ever returned.
  int elsewhere = 0;

  // The functions take the MDL as an argument because lambdas that capture nothing are needed to
  // convert to plain function pointers.
  struct Case {
    const char* what;
    void (*unmap)(PVOID address, PMDL mdl);
    PVOID address;
  } cases[] = {
      {"I/O space unmapped twice", [](PVOID a, PMDL) { MmUnmapIoSpace(a, PAGE_SIZE); }, unmanaged},
      {"a fresh range unmapped twice", [](PVOID a, PMDL) { MmUnmapIoSpace(a, PAGE_SIZE); }, absent},
      {"locked pages unmapped twice", [](PVOID a, PMDL m) { MmUnmapLockedPages(a, m); }, mapped},
      {"an address never mapped", [](PVOID a, PMDL) { MmUnmapIoSpace(a, PAGE_SIZE); }, &elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.unmap(c.address, pages);
      ADD_FAILURE() << "no stop";
    } catch (const zvnt::BugCheckException& e) {
      EXPECT_EQ(e.info.code, 0x50u);
    }
  }
  // The refused calls must not have upset the count, and the pages can still be given back.
  EXPECT_EQ(machine.LiveMappings(), 0u);
  MmFreePagesFromMdl(pages);
  ExFreePool(pages);
}

TEST_F(PhysicalMemory, UseAfterUnmappingIsCaughtByTheAddressChecker) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only a build with the address checker sees a use of unmapped pages";
#else
  // Each death test then runs in a freshly started process and not in a plain fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Volatile, so the compiler cannot drop accesses whose only purpose is to be caught.
  auto* ram = static_cast<volatile UCHAR*>(MmMapIoSpace(Pa(6 * GB), 2 * PAGE_SIZE, MmCached));
  ASSERT_NE(ram, nullptr);
  // Maps the second page of the range again, so that page has two holders and the first page one.
  auto* again = static_cast<volatile UCHAR*>(MmMapIoSpace(Pa(6 * GB + PAGE_SIZE), PAGE_SIZE, MmCached));
  MmUnmapIoSpace(const_cast<UCHAR*>(ram), 2 * PAGE_SIZE);
  EXPECT_EQ(again[10], 0) << "a page another mapping holds stays usable";
  // The first page lost its only mapping, so touching it must be reported.
  EXPECT_DEATH(ram[10] = 1, "use-after-poison");
  MmUnmapIoSpace(const_cast<UCHAR*>(again), PAGE_SIZE);
  // With the last mapping gone, the second page is closed as well, even for a read or write at the
  // address that worked above.
  EXPECT_DEATH(again[10] = 1, "use-after-poison");
#endif
}

}  // namespace
