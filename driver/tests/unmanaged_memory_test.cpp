// Unmanaged memory detection: the result codes, the firmware map search above the managed end, the page test, and
// the answers of the range and query operations.
#include "driver/unmanaged_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "driver/driver_parameters.h"
#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/firmware_memory_map.h"
#include "platform/nt/physical_mappings.h"
#include "platform/nt/pool.h"
#include "platform/nt/processor_features.h"
#include "platform/nt/registry.h"
#include "platform/nt/registry_store.h"
#include "platform/nt/system_thread.h"
#include "testsupport/firmware_map_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zvnt::PhysicalKind;

constexpr ULONGLONG MB = 1024 * 1024;
// The constants are 64 bits wide because the addresses here go beyond 4 GB; 6 * GB would not fit
// in a ULONG.
constexpr ULONGLONG GB = 1024 * MB;
const std::u16string kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Zenvar";

// The real-mode routines a checker is given. Passing a null pointer in place of this table plays a
// system that has none, and detection then ends with no firmware map.
const X86BiosRoutines kBios = {x86BiosCall, x86BiosAllocateBuffer, x86BiosFreeBuffer, x86BiosReadMemory,
                               x86BiosWriteMemory};

// The firmware map of the test machine: RAM to 3 GB, a device window, RAM from 4 GB to 8 GB of which the system
// manages the first 2 GB (booted with the top 2 GB kept from it).
const std::vector<zvtest::FirmwareMapLine> kKeptTop = {
    {0x0, 0x9fbff, "System RAM"},
    {0x9fc00, 0xfffff, "Reserved"},
    {0x100000, 0xbfffffff, "System RAM"},
    {0xf0000000, 0xf0ffffff, "Reserved"},
    {0x100000000, 0x1ffffffff, "System RAM"},
};

// Members are public because the lambdas in the table of outcomes change the fixture through a
// plain reference to it. Declaration order matters: the machine, the store and the folder are
// built before the scoped objects that put them in use, and destroyed after them.
class UnmanagedMemory : public ::testing::Test {
 public:
  void SetUp() override {
    // Comes before the snapshot is renewed, so that pool the first call may take for the thread is
    // not counted as a leak of the test.
    PsGetCurrentThread();
    leaks = zvnt::PoolSnapshot();
    // The second number is a length, not an end: RAM from 1 MB up to 3 GB.
    ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 0x100000, 3 * GB - 0x100000));
    ASSERT_TRUE(machine.AddRange(PhysicalKind::Device, 0xF0000000, 16 * MB));
    // Managed RAM ends at 4 GB + 2 GB = 6 GB, which is where the search for unmanaged memory has
    // to begin. The unmanaged 2 GB reach up to 8 GB, the end of the firmware map's last line.
    ASSERT_TRUE(machine.AddRange(PhysicalKind::ManagedRam, 4 * GB, 2 * GB));
    ASSERT_TRUE(machine.AddRange(PhysicalKind::UnmanagedRam, 6 * GB, 2 * GB));
    ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, kService + u"\\Parameters"), STATUS_SUCCESS);
    SetDriverServiceKey(kService + u"\\");
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    zvtest::WriteFirmwareMap(MapFolder(), kKeptTop);
  }
  void TearDown() override {
    // Tests that delete their checker themselves leave a null pointer here. The deletion comes
    // before the leak check, as the checker lives in pool.
    UnMemChecker::Delete(checker);
    etrace.Destroy();
    // Pages mapped for testing, by the checker or by a test, must have been unmapped by now.
    EXPECT_EQ(machine.LiveMappings(), 0u);
    EXPECT_EQ(leaks.Describe(), "");
  }

  std::string MapFolder() const { return dir / "memmap"; }
  void SetDword(const char16_t* name, ULONG value) {
    zvnt::RegistryValue v{REG_DWORD, std::vector<UCHAR>(4)};
    std::memcpy(v.Data.data(), &value, 4);
    ASSERT_EQ(store.SetValue(kService + u"\\Parameters", name, v), STATUS_SUCCESS);
  }
  // A checker allowed to detect, with the real-mode routines bound or not.
  UnMemChecker* Checker(const X86BiosRoutines* bios = &kBios, ULONG version = 10) {
    // Overwrites the pointer without deleting the old checker, so a test that needs a second one
    // deletes the first before it calls this.
    checker = UnMemChecker::Create(version, bios);
    checker->AllowDetection();
    return checker;
  }
  // Runs a detection on a new checker and returns its result code rather than the success flag of
  // CheckMemory.
  ULONG Detect(const X86BiosRoutines* bios = &kBios, ULONG version = 10) {
    Checker(bios, version)->CheckMemory();
    return checker->Code();
  }

  zvnt::PoolSnapshot leaks;
  zvtest::TempDir dir{"unmem"};
  zvnt::PhysicalMemory machine;
  zvnt::ScopedPhysicalMemory useMachine{machine};
  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore useStore{store};
  zvnt::ScopedFirmwareMemoryMapFolder useMap{MapFolder()};
  zvnt::CaptureDebuggerSink debugger;
  UnMemChecker* checker = nullptr;
};

TEST_F(UnmanagedMemory, RamKeptAboveTheManagedEndIsFoundAndHandedOut) {
  ASSERT_TRUE(Checker()->CheckMemory());
  EXPECT_EQ(checker->Code(), zv::DIO_UM_FOUND);
  EXPECT_EQ(checker->Size(), 2 * GB);
  // The trace prints high and low halves: 0x1 and 0x80000000 make 0x180000000, which is 6 GB.
  EXPECT_THAT(debugger.All(), HasSubstr("zvdrv: UnMemChecker:SetManagedMemoryEnd: Managed memory end 0x00000001:0x80000000\n"));
  EXPECT_THAT(debugger.All(),
              HasSubstr("zvdrv: UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory start 0x00000001:0x80000000\n"));
  EXPECT_THAT(debugger.All(), HasSubstr("zvdrv: UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory size 2048 Mb\n"));

  // Preset to 1 so that values left unwritten would be noticed.
  ULONGLONG start = 1, size = 1;
  // The first argument is the most the caller wants. Asking for 1 GB of the 2 GB found gives 1 GB
  // from the start of the range; asking for 5 GB gives the 2 GB there are.
  ASSERT_TRUE(checker->GetRange(GB, start, size));
  EXPECT_EQ(start, 6 * GB);
  EXPECT_EQ(size, GB);
  ASSERT_TRUE(checker->GetRange(5 * GB, start, size));
  EXPECT_EQ(size, 2 * GB);

  zv::DioUnmanagedMemory reply{};
  EXPECT_TRUE(UnMemChecker::Query(checker, reply));
  EXPECT_EQ(ULONG{reply.Status}, zv::DIO_UM_FOUND);
  EXPECT_EQ(ULONGLONG{reply.Size}, 2 * GB);
  // Only the first page of the range was tested, and nothing outside firmware RAM was mapped.
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::UnmanagedRam), 1u);
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Device), 0u);
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Absent), 0u);
}

TEST_F(UnmanagedMemory, ResultCodesOfEveryOutcome) {
  struct Case {
    const char* what;
    // Sets up the row's condition. It runs after the checker is created and before it detects.
    std::function<void(UnmanagedMemory&)> arrange;
    const X86BiosRoutines* bios;
    ULONG version;
    ULONG code;
    const char* trace;
  } cases[] = {
      {"switched off", [](UnmanagedMemory& t) { t.SetDword(u"EnableUnmanagedMemory", 0); }, &kBios, 10,
       zv::DIO_UM_SWITCHED_OFF, "UnMemChecker:CheckMemory: Unmanaged memory is disabled by registry\n"},
      {"no test page", [](UnmanagedMemory&) { zvnt::FailNthPoolAllocation(1, ZV_POOL_TAG); }, &kBios, 10,
       zv::DIO_UM_TEST_PAGE_FAILED, "UnMemChecker:InitTestPages: Can not allocate test page\n"},
      {"no range list", [](UnmanagedMemory&) { zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("MmPr")); }, &kBios,
       10, zv::DIO_UM_RANGES_FAILED, "UnMemChecker:SetManagedMemoryEnd: Cannot get memory ranges\n"},
      {"no real-mode routines", [](UnmanagedMemory&) {}, nullptr, 10, zv::DIO_UM_NONE_FOUND,
       "UnMemChecker:CheckMemory: No firmware memory map\n"},
      {"an old system", [](UnmanagedMemory&) {}, &kBios, 5, zv::DIO_UM_NONE_FOUND,
       "UnMemChecker:CheckMemory: No firmware memory map\n"},
      {"no RAM above the managed end",
       [](UnmanagedMemory& t) {
         // Folder 4 is the fifth line of the map, the RAM from 4 GB. Ending it at 0x17fffffff, the
         // last byte below 6 GB, leaves nothing above the managed end.
         zvtest::WriteFile(t.MapFolder() + "/4/end", "0x17fffffff\n");
       },
       &kBios, 10, zv::DIO_UM_NONE_FOUND, "UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory is not found\n"},
      {"a malformed map", [](UnmanagedMemory& t) { std::filesystem::remove(t.MapFolder() + "/2/type"); },
       &kBios, 10, zv::DIO_UM_NONE_FOUND, "UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory is not found\n"},
      {"no map at all", [](UnmanagedMemory& t) { std::filesystem::remove_all(t.MapFolder()); }, &kBios, 10,
       zv::DIO_UM_NONE_FOUND, "UnMemChecker:SetBiosUnmanagedMemoryParams: Unmanaged memory is not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier rows change the map and the registry switch, so both are set back before the next
    // checker is made.
    zvtest::WriteFirmwareMap(MapFolder(), kKeptTop);
    SetDword(u"EnableUnmanagedMemory", 1);
    debugger.Clear();
    Checker(c.bios, c.version);
    // Must follow the creation of the checker: creating one also allocates with ZV_POOL_TAG, so a
    // failure armed earlier would hit that allocation instead of the test page.
    c.arrange(*this);
    checker->CheckMemory();
    EXPECT_EQ(checker->Code(), c.code);
    // Disarms the failure so that it cannot reach an allocation of the next row.
    zvnt::ClearPoolFailure();
    EXPECT_EQ(checker->Size(), 0u);
    EXPECT_THAT(debugger.All(), HasSubstr(std::string("zvdrv: ") + c.trace));
    zv::DioUnmanagedMemory reply{};
    // True only says that there is a checker to ask; how detection ended is in the status, so a
    // failed detection is also answered with true.
    EXPECT_TRUE(UnMemChecker::Query(checker, reply));
    EXPECT_EQ(ULONG{reply.Status}, c.code);
    EXPECT_EQ(ULONGLONG{reply.Size}, 0u);
    UnMemChecker::Delete(checker);
    // Keeps TearDown from deleting the same checker again.
    checker = nullptr;
  }
  // These outcomes are settled before the page test, so no row may have mapped a page.
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::UnmanagedRam), 0u);
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Absent), 0u);
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Device), 0u);
}

TEST_F(UnmanagedMemory, WithoutPhysicalAddressExtensionOrManagedRamNothingIsSearched) {
  {
    // The feature is missing only inside this block; the second half of the test runs with it
    // present again.
    zvnt::ScopedMissingProcessorFeature noPae(PF_PAE_ENABLED);
    EXPECT_EQ(Detect(), zv::DIO_UM_NO_PAE);
    EXPECT_THAT(debugger.All(), HasSubstr("UnMemChecker:CheckMemory: PAE is not enabled\n"));
  }
  UnMemChecker::Delete(checker);
  zvnt::PhysicalMemory empty;
  // Replaces the fixture's machine until the test ends with one that has no memory ranges.
  zvnt::ScopedPhysicalMemory useEmpty(empty);
  debugger.Clear();
  // A managed end of 0 gives the same code as a range list that could not be allocated; only the
  // trace tells the two apart.
  EXPECT_EQ(Detect(), zv::DIO_UM_RANGES_FAILED);
  EXPECT_THAT(debugger.All(), HasSubstr("zvdrv: UnMemChecker:SetManagedMemoryEnd: Managed memory end 0x00000000:0x00000000\n"));
}

TEST_F(UnmanagedMemory, UntilDetectionIsAllowedTheAnswerIsNotStartedWithNothingFound) {
  checker = UnMemChecker::Create(10, &kBios);
  ASSERT_NE(checker, nullptr);
  // Without AllowDetection the call returns false and leaves both the code and the trace
  // untouched, so calling it too early does not use up the single detection.
  EXPECT_FALSE(checker->CheckMemory());
  ULONGLONG start = 1, size = 1;
  EXPECT_FALSE(checker->GetRange(GB, start, size));
  // A failed GetRange clears both outputs instead of leaving the caller's values.
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(size, 0u);
  zv::DioUnmanagedMemory reply{};
  EXPECT_TRUE(UnMemChecker::Query(checker, reply));
  EXPECT_EQ(ULONG{reply.Status}, zv::DIO_UM_NOT_RUN);
  EXPECT_EQ(ULONGLONG{reply.Size}, 0u);
  EXPECT_EQ(debugger.All(), "");

  // The reply still holds the status of the previous query, so the new code shows that it is
  // filled in even when there is no checker.
  EXPECT_FALSE(UnMemChecker::Query(nullptr, reply));
  EXPECT_EQ(ULONG{reply.Status}, zv::DIO_UM_NO_CHECKER);

  // The checker itself comes from pool; if that allocation fails, Create returns null. The first
  // checker stays in the member for TearDown to delete.
  zvnt::FailNthPoolAllocation(1, ZV_POOL_TAG);
  EXPECT_EQ(UnMemChecker::Create(10, &kBios), nullptr);
}

TEST_F(UnmanagedMemory, DetectionRunsOnceWhateverTheNumberOfCallers) {
  Checker();
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([this] { checker->CheckMemory(); });
  for (auto& t : callers) t.join();
  EXPECT_TRUE(checker->CheckMemory());
  EXPECT_EQ(checker->Code(), zv::DIO_UM_FOUND);
  // Eight threads and one more call have asked by now, yet one test page was mapped, as after a
  // single detection.
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::UnmanagedRam), 1u);

  SetDword(u"EnableUnmanagedMemory", 0);  // read only when detecting
  // A checker that had not detected yet would end with the switched-off code here; this one
  // answers from its stored result.
  EXPECT_TRUE(checker->CheckMemory());
}

TEST_F(UnmanagedMemory, ThePageWindowOfTheRegistryCutsTheRangeWhenBothValuesAreSet) {
  struct Case {
    // The window is given in pages of 4096 bytes, the expected range in bytes: page 0x1C0000 is
    // address 0x1C0000000, or 7 GB, and 0x10000 pages are 256 MB.
    ULONG pageStart, pages;
    ULONG code;
    ULONGLONG start, size;
  } cases[] = {
      {0x1C0000, 0x10000, zv::DIO_UM_FOUND, 7 * GB, 256 * MB},   // inside
      {0x1F0000, 0x20000, zv::DIO_UM_FOUND, 0x1F0000 * 4096ULL, 256 * MB},  // over the end
      {0x100000, 0x90000, zv::DIO_UM_FOUND, 6 * GB, 256 * MB},   // over the managed end
      {0x200000, 0x10000, zv::DIO_UM_NONE_FOUND, 0, 0},          // above all RAM
      {0x1C0000, 0, zv::DIO_UM_FOUND, 6 * GB, 2 * GB},           // one value alone cuts nothing
  };
  // The window is intersected with the range from 6 to 8 GB. In the second row it runs from 7.75
  // to 8.25 GB and loses the part above 8 GB; in the third it runs from 4 to 6.25 GB and loses the
  // part below 6 GB. Either way 256 MB remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageStart);
    SetDword(u"UnmanagedMemoryPageStart", c.pageStart);
    SetDword(u"UnmanagedMemoryPages", c.pages);
    EXPECT_EQ(Detect(), c.code);
    ULONGLONG start = 0, size = 0;
    // The limit of 8 GB is larger than any range here, so it never shortens the size. The result
    // is not checked because the row above all RAM has no range to hand out.
    checker->GetRange(8 * GB, start, size);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(size, c.size);
    // A checker detects only once, so the next row's window needs a new one.
    UnMemChecker::Delete(checker);
    checker = nullptr;
  }
}

TEST_F(UnmanagedMemory, TheLargestRangeWhosePageAnswersWinsAndTestedPagesKeepTheirBytes) {
  // Above 8 GB the firmware names two more RAM ranges: 4 GB where nothing answers, and 1 GB of real RAM.
  ASSERT_TRUE(machine.AddRange(PhysicalKind::UnmanagedRam, 16 * GB, GB));
  auto lines = kKeptTop;
  // The ends in a firmware map are inclusive, hence the 1 taken off.
  lines.push_back({10 * GB, 14 * GB - 1, "System RAM"});
  lines.push_back({16 * GB, 17 * GB - 1, "System RAM"});
  std::filesystem::remove_all(MapFolder());
  zvtest::WriteFirmwareMap(MapFolder(), lines);

  PHYSICAL_ADDRESS page;
  // The first page of the range that will win, and so the one the checker tests by writing to it.
  page.QuadPart = LONGLONG(6 * GB);
  auto* before = static_cast<ULONG*>(MmMapIoSpace(page, PAGE_SIZE, MmCached));
  ASSERT_NE(before, nullptr);
  // Each word gets its own value, so a word that was lost, swapped or left with the test pattern
  // would show up afterwards.
  for (ULONG i = 0; i < PAGE_SIZE / 4; ++i) before[i] = 0xC0DE0000 + i;
  MmUnmapIoSpace(before, PAGE_SIZE);

  // The all-ones page at 10 GB is mapped read-only by the machine: a test write there would fault.
  EXPECT_EQ(Detect(), zv::DIO_UM_FOUND);
  ULONGLONG start = 0, size = 0;
  ASSERT_TRUE(checker->GetRange(8 * GB, start, size));
  EXPECT_EQ(start, 6 * GB);  // 2 GB beats 1 GB; the 4 GB range does not answer
  EXPECT_EQ(size, 2 * GB);
  // The 4 GB range was tried and given up after a single page.
  EXPECT_EQ(machine.IoSpacePagesMapped(PhysicalKind::Absent), 1u);

  auto* after = static_cast<ULONG*>(MmMapIoSpace(page, PAGE_SIZE, MmCached));
  ASSERT_NE(after, nullptr);
  for (ULONG i = 0; i < PAGE_SIZE / 4; ++i) ASSERT_EQ(after[i], 0xC0DE0000 + i) << i;
  MmUnmapIoSpace(after, PAGE_SIZE);
}

TEST_F(UnmanagedMemory, ParametersKeepTheirDefaultUnlessAPlainDwordIsStored) {
  // The variable is both default and result: it goes in holding 7 and changes only when a suitable
  // value is found.
  ULONG value = 7;
  ReadParameterDword(u"Missing", value);
  EXPECT_EQ(value, 7u);
  // Four bytes long like a real DWORD, so only its type can rule it out.
  zvnt::RegistryValue text{REG_SZ, {'1', 0, 0, 0}};
  ASSERT_EQ(store.SetValue(kService + u"\\Parameters", u"AsText", text), STATUS_SUCCESS);
  ReadParameterDword(u"AsText", value);
  EXPECT_EQ(value, 7u);
  // The opposite case: the type is right, but 8 bytes are too many for a DWORD.
  zvnt::RegistryValue wide{REG_DWORD, std::vector<UCHAR>(8, 1)};
  ASSERT_EQ(store.SetValue(kService + u"\\Parameters", u"TooLong", wide), STATUS_SUCCESS);
  ReadParameterDword(u"TooLong", value);
  EXPECT_EQ(value, 7u);
  SetDword(u"Plain", 0x12345678);
  // Stored as "Plain" and read as "plain": value names are matched without regard to case.
  ReadParameterDword(u"plain", value);
  EXPECT_EQ(value, 0x12345678u);
}

}  // namespace
