// The machine's physical address space: ranges, the system's list of managed RAM, pages for MDLs with partial
// success, and mappings that alias the pages they map.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/nt/page_allocation.h"
#include "platform/nt/pool.h"

namespace {

using zvnt::PhysicalKind;

constexpr ULONGLONG MB = 1024 * 1024;
constexpr ULONGLONG GB = 1024 * MB;

PHYSICAL_ADDRESS Pa(ULONGLONG value) {
  PHYSICAL_ADDRESS a;
  a.QuadPart = static_cast<LONGLONG>(value);
  return a;
}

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
  zvnt::PoolSnapshot leaks;
  zvnt::PhysicalMemory machine;
  zvnt::ScopedPhysicalMemory use{machine};
};

TEST_F(PhysicalMemory, RangesMustBeAlignedAndApart) {
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x180000, MB));       // overlaps the first
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x80000, 0x81000));   // runs into the first
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x1000800, 0x1000));  // not page-aligned
  EXPECT_FALSE(machine.AddRange(PhysicalKind::ManagedRam, 0x1000000, 0));
  EXPECT_FALSE(machine.AddRange(PhysicalKind::Absent, 0x1000000, 0x1000));
  EXPECT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x200000, 0x1000));    // just behind the first

  EXPECT_EQ(machine.KindOf(0x100000), PhysicalKind::ManagedRam);
  EXPECT_EQ(machine.KindOf(0x300000), PhysicalKind::Absent);
  EXPECT_EQ(machine.KindOf(0xF0FFFFFF), PhysicalKind::Device);
  EXPECT_EQ(machine.KindOf(8 * GB - 1), PhysicalKind::UnmanagedRam);
  EXPECT_EQ(machine.KindOf(8 * GB), PhysicalKind::Absent);
}

TEST_F(PhysicalMemory, SystemRangesListManagedRamOnlyAndEndWithAnEmptyEntry) {
  ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x200000, 0x1000));  // joins the first range
  PPHYSICAL_MEMORY_RANGE ranges = MmGetPhysicalMemoryRanges();
  ASSERT_NE(ranges, nullptr);
  EXPECT_EQ(ranges[0].BaseAddress.QuadPart, 0x100000);
  EXPECT_EQ(ranges[0].NumberOfBytes.QuadPart, LONGLONG(MB + 0x1000));
  EXPECT_EQ(ranges[1].BaseAddress.QuadPart, 0x400000);
  EXPECT_EQ(ranges[1].NumberOfBytes.QuadPart, LONGLONG(2 * MB));
  EXPECT_EQ(ranges[2].BaseAddress.QuadPart, 0);
  EXPECT_EQ(ranges[2].NumberOfBytes.QuadPart, 0);
  ExFreePool(ranges);

  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("MmPr"));
  EXPECT_EQ(MmGetPhysicalMemoryRanges(), nullptr);
}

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
    for (ULONG i = 0; i < c.expectBytes / PAGE_SIZE; ++i) {
      const ULONGLONG address = ULONGLONG(MmGetMdlPfnArray(mdl)[i]) * PAGE_SIZE;
      EXPECT_EQ(machine.KindOf(address), PhysicalKind::ManagedRam);
      EXPECT_GE(address, c.low);
      EXPECT_LE(address + PAGE_SIZE - 1, c.high);
    }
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
  EXPECT_EQ(MmGetPhysicalAddress(view).QuadPart,
            LONGLONG(MmGetMdlPfnArray(first)[3]) * PAGE_SIZE + 100);
  view[1] = 0x77;
  EXPECT_EQ(whole[3 * PAGE_SIZE + 101], 0x77);
  IoFreeMdl(part);  // undoes its mapping

  MmUnmapLockedPages(whole, first);
  MmFreePagesFromMdl(first);
  ExFreePool(first);

  // Pages given back come zeroed to the next owner.
  PMDL again = MmAllocatePagesForMdl(Pa(0), Pa(~0ULL), Pa(0), 8 * PAGE_SIZE);
  ASSERT_NE(again, nullptr);
  auto* fresh = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(again, NormalPagePriority));
  EXPECT_EQ(fresh[3 * PAGE_SIZE + 101], 0);
  MmUnmapLockedPages(fresh, again);
  MmFreePagesFromMdl(again);
  ExFreePool(again);
}

TEST_F(PhysicalMemory, IoSpaceAliasesUnmanagedRamReadsAbsentAsOnesAndRefusesManagedRam) {
  auto* a = static_cast<UCHAR*>(MmMapIoSpace(Pa(6 * GB + 0x10), 64, MmNonCached));
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x3C, 64);
  EXPECT_EQ(MmGetPhysicalAddress(a + 5).QuadPart, LONGLONG(6 * GB + 0x15));
  MmUnmapIoSpace(a, 64);
  auto* b = static_cast<UCHAR*>(MmMapIoSpace(Pa(6 * GB), PAGE_SIZE, MmCached));
  ASSERT_NE(b, nullptr);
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
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Absent), 1u);
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::UnmanagedRam), 3u);

  EXPECT_EQ(MmMapIoSpace(Pa(0x100000 + 0x800), 16, MmNonCached), nullptr);
  EXPECT_EQ(MmMapIoSpace(Pa(4 * GB), 0, MmNonCached), nullptr);
  EXPECT_EQ(MmGetPhysicalAddress(this).QuadPart, 0);
}

}  // namespace
