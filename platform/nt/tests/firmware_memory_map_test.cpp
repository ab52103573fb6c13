// The firmware memory map: reading the sysfs layout, rejecting maps that cannot be trusted, and the firmware's
// memory map query answered from it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/nt/firmware_memory_map.h"
#include "platform/nt/x86_bios.h"
#include "testsupport/firmware_map_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

using zvnt::FirmwareMemoryEntry;

// A small machine as Linux shows it: low memory, a reserved hole, RAM to 3 GB, PCI space, RAM above 4 GB.
const std::vector<zvtest::FirmwareMapLine> kMachine = {
    {0x0, 0x9fbff, "System RAM"},
    {0x9fc00, 0xfffff, "Reserved"},
    {0x100000, 0xbfffffff, "System RAM"},
    {0xeec00000, 0xfebfffff, "Reserved"},
    {0x100000000, 0x63fffffff, "System RAM"},
    {0x640000000, 0x64fffffff, "Persistent Memory (legacy)"},
    {0x650000000, 0x650000fff, "Something New"},
};

class FirmwareMemoryMap : public ::testing::Test {
 protected:
  // The folder does not exist until a test writes a map into it, which lets the missing-folder and
  // empty-folder cases start from nothing.
  std::string Folder() const { return dir / "memmap"; }
  zvtest::TempDir dir{"memmap"};
};

TEST_F(FirmwareMemoryMap, ReadsEntriesInTheirNumberedOrderWithLengthsAndTypes) {
  zvtest::WriteFirmwareMap(Folder(), kMachine);
  std::vector<FirmwareMemoryEntry> entries;
  ASSERT_EQ(zvnt::ReadFirmwareMemoryMap(Folder(), entries), STATUS_SUCCESS);
  ASSERT_EQ(entries.size(), kMachine.size());
  EXPECT_EQ(entries[0].Base, 0u);
  // The files hold inclusive ends, so a length is end - start + 1: 0x9fbff - 0 + 1 = 0x9fc00.
  EXPECT_EQ(entries[0].Length, 0x9fc00u);
  EXPECT_EQ(entries[0].Type, zvnt::FIRMWARE_MEMORY_RAM);
  EXPECT_EQ(entries[1].Type, zvnt::FIRMWARE_MEMORY_RESERVED);
  EXPECT_EQ(entries[4].Base, 0x100000000u);
  // 0x63fffffff - 0x100000000 + 1 = 0x540000000, a length that needs more than 32 bits.
  EXPECT_EQ(entries[4].Length, 0x540000000u);
  EXPECT_EQ(entries[5].Type, 12u);
  EXPECT_EQ(entries[6].Type, zvnt::FIRMWARE_MEMORY_RESERVED);  // a name not known is no RAM
}

// Each case damages a good map in one way, and the reader must then refuse the whole map and hand
// back no entries, not the part it could read. A folder that does not exist gets a status of its
// own.
TEST_F(FirmwareMemoryMap, MapsThatCannotBeTrustedAreRejected) {
  const std::string f = Folder();
  struct Case {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"no entries", [&] { mkdir(f.c_str(), 0755); }},
      {"a gap in the numbers", [&] { std::filesystem::rename(f + "/6", f + "/9"); }},
      {"a stray name", [&] { mkdir((f + "/extra").c_str(), 0755); }},
      {"a number with a leading zero", [&] { std::filesystem::rename(f + "/6", f + "/06"); }},
      {"a missing type", [&] { unlink((f + "/3/type").c_str()); }},
      {"a missing end", [&] { unlink((f + "/0/end").c_str()); }},
      {"a decimal start", [&] { zvtest::WriteFile(f + "/2/start", "1048576\n"); }},
      {"junk behind a number", [&] { zvtest::WriteFile(f + "/2/end", "0xbfffffffzz\n"); }},
      {"a number too long", [&] { zvtest::WriteFile(f + "/2/end", "0x10000000000000000\n"); }},
      {"an end before its start", [&] { zvtest::WriteFile(f + "/4/end", "0xffffffff\n"); }},
      {"the whole address space", [&] {
         // From 0 to this end the length would be 2^64, which wraps to 0 in 64 bits.
         zvtest::WriteFile(f + "/0/end", "0xffffffffffffffff\n");
       }},
      {"overlapping entries", [&] { zvtest::WriteFile(f + "/4/start", "0xbffff000\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start over for each case, so that no damage carries into the next. The "no entries" case
    // gets no map, because its own step creates the bare folder.
    std::filesystem::remove_all(f);
    if (std::strcmp(c.what, "no entries") != 0) zvtest::WriteFirmwareMap(f, kMachine);
    c.spoil();
    // Filled beforehand, so the check for empty shows that a failing read clears the caller's
    // list.
    std::vector<FirmwareMemoryEntry> entries{{1, 2, 3}};
    EXPECT_EQ(zvnt::ReadFirmwareMemoryMap(f, entries), STATUS_DATA_ERROR);
    EXPECT_TRUE(entries.empty());
  }
  std::vector<FirmwareMemoryEntry> entries;
  EXPECT_EQ(zvnt::ReadFirmwareMemoryMap(dir / "none", entries), STATUS_OBJECT_PATH_NOT_FOUND);
}

// Walks the firmware's memory map query as a driver does; false when a call fails.
bool QueryAll(ULONG entryBytes, std::vector<std::vector<UCHAR>>& entries) {
  ULONG size = 24;
  USHORT segment = 0;
  USHORT offset = 0;
  EXPECT_EQ(x86BiosAllocateBuffer(&size, &segment, &offset), STATUS_SUCCESS);
  ULONG again = 24;
  USHORT s2, o2;
  EXPECT_EQ(x86BiosAllocateBuffer(&again, &s2, &o2), STATUS_INSUFFICIENT_RESOURCES);  // one at a time
  bool ok = true;
  // Ebx starts at 0, which asks for the first entry. Each call leaves there the value that
  // continues the walk, so the loop passes it on untouched.
  X86_BIOS_REGISTERS r{};
  // Eax, Ecx and the other inputs are set anew each round because the call answers in the same
  // registers. The walk ends when Ebx comes back as 0; the limit of 100 ends it if that never
  // happens.
  do {
    r.Eax = 0xE820;
    r.Ecx = entryBytes;
    r.Edx = X86_BIOS_SMAP;
    r.SegEs = segment;
    r.Edi = offset;
    if (!x86BiosCall(0x15, &r) || r.Eax != X86_BIOS_SMAP) {
      ok = false;
      break;
    }
    // Ecx now holds the number of bytes the call wrote, which sizes the copy.
    std::vector<UCHAR> entry(r.Ecx);
    EXPECT_EQ(x86BiosReadMemory(segment, offset, entry.data(), r.Ecx), STATUS_SUCCESS);
    entries.push_back(entry);
  } while (r.Ebx != 0 && entries.size() < 100);
  // Reached after a failed call too. Without it the next walk could not get the buffer, as there
  // is one at a time.
  EXPECT_EQ(x86BiosFreeBuffer(segment, offset), STATUS_SUCCESS);
  return ok;
}

TEST_F(FirmwareMemoryMap, FirmwareQueryAnswersEntryByEntryFromTheMap) {
  zvtest::WriteFirmwareMap(Folder(), kMachine);
  zvnt::ScopedFirmwareMemoryMapFolder use(Folder());
  std::vector<std::vector<UCHAR>> entries;
  ASSERT_TRUE(QueryAll(24, entries));
  ASSERT_EQ(entries.size(), kMachine.size());
  ULONGLONG base, length;
  ULONG type, extended;
  // An entry is base at byte 0, length at 8, type at 16 and the extended attributes at 20. Copying
  // avoids reading wide values from a byte array directly.
  std::memcpy(&base, entries[4].data(), 8);
  std::memcpy(&length, entries[4].data() + 8, 8);
  std::memcpy(&type, entries[4].data() + 16, 4);
  std::memcpy(&extended, entries[4].data() + 20, 4);
  EXPECT_EQ(base, 0x100000000u);
  EXPECT_EQ(length, 0x540000000u);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(extended, 1u);

  // QueryAll appends, so the entries of the first walk must go.
  entries.clear();
  ASSERT_TRUE(QueryAll(20, entries));  // a caller that takes the short entries
  EXPECT_EQ(entries[0].size(), 20u);

  // Wrong signature, an unknown function and a spoiled map fail the call.
  X86_BIOS_REGISTERS r{0xE820, 24, 0x12345678, 0, 0, 0, 0, 0, 0x2000};
  EXPECT_FALSE(x86BiosCall(0x15, &r));
  X86_BIOS_REGISTERS other{0xE801, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(x86BiosCall(0x15, &other));
  // Two walks have already succeeded from this folder, so a failure now shows that the files are
  // read again and no earlier result is served.
  zvtest::WriteFile(Folder() + "/1/start", "nonsense\n");
  entries.clear();
  EXPECT_FALSE(QueryAll(24, entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
