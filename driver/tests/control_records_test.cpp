/*
 * Pins the byte layout of the records exchanged through the control device. Each test fills a
 * record through its fields and compares its raw bytes with values written out by hand, so a moved
 * field, a changed width or added padding fails even if the code on both sides still compiles.
 * Small records are spelled out in full; large ones are described as a few patches over zeros,
 * which also proves that nothing else in them was written. The expected bytes are little-endian,
 * lowest byte first.
 */
#include "driver/control_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/tests/control_test_support.h"

namespace zv::test {
namespace {

// Bytes at a hand-counted offset; everything not patched is zero.
struct Patch {
  // Counted from the start of the buffer being built, not from the previous patch.
  std::size_t Offset;
  std::vector<BYTE> Bytes;
};

std::vector<BYTE> Expected(std::size_t size, const std::vector<Patch>& patches) {
  std::vector<BYTE> bytes(size, 0);
  // Nothing checks the bounds here: each patch must end within size. Where patches overlap, the
  // later one wins.
  for (const Patch& p : patches) std::copy(p.Bytes.begin(), p.Bytes.end(), bytes.begin() + p.Offset);
  return bytes;
}

// Copies the text without a terminator and relies on the record being zeroed before. It works from
// a byte offset through memcpy, so it makes no demand on the field's alignment. The text must fit
// in its field, or it runs on into the next one.
template <class Record>
void SetWide(Record& record, std::size_t fieldOffset, const std::u16string& text) {
  std::memcpy(reinterpret_cast<BYTE*>(&record) + fieldOffset, text.data(), text.size() * sizeof(WCHAR));
}

// Flags takes 4 bytes and Now follows directly at offset 4, although it is 8 bytes wide. With ten
// such fields the record is 4 + 10 * 8 = 84 bytes, the length required for DIO_NT_GET_STAT;
// natural alignment would add 4 more.
TEST(ControlRecords, DioStatBytes) {
  DioStat s{};
  s.Flags = 5;
  s.Now = 0x0102030405060708;
  s.OrigReads = 0x11;
  s.OrigBytes = 0x2200;
  s.UntrackedReads = 3;
  s.UntrackedBytes = 0x400;
  s.CacheReads = 5;
  s.CacheBytes = 0x60000;
  s.SplitReads = 7;
  s.SplitBytes = 0x800;
  // A negative value shows that the sign reaches all eight bytes: -2 is FE followed by seven FF.
  s.BusyTime = -2;
  const std::vector<BYTE> expected = {
      0x05, 0x00, 0x00, 0x00,                          // Flags
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // Now
      0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // OrigReads
      0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // OrigBytes
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // UntrackedReads
      0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // UntrackedBytes
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // CacheReads
      0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,  // CacheBytes
      0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // SplitReads
      0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // SplitBytes
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // BusyTime
  };
  EXPECT_EQ(BytesOf(s), expected);
}

TEST(ControlRecords, SmallRecordBytes) {
  DioSetParams params{0x7, 3, 2, 1, 0};
  EXPECT_EQ(BytesOf(params), (std::vector<BYTE>{0x07, 0, 0, 0, 0x03, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}));

  DioVolumeInfo info{};
  // Needs more than 32 bits, so the 1 in the fifth byte shows that the size is not cut short.
  info.CacheFileSize = 0x180000000;
  info.FillLevel = 85;
  info.RandomReadSpeed = -1;
  info.VolumeId = 0x503;
  EXPECT_EQ(BytesOf(info), (std::vector<BYTE>{0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00,  //
                                              0x55, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  //
                                              0x03, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  DioUnmanagedMemory unmanaged{DIO_UM_FOUND, 0x40000000};
  EXPECT_EQ(BytesOf(unmanaged), (std::vector<BYTE>{0x01, 0, 0, 0, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}));

  // An 8 byte id and a 4 byte value make 12 bytes with no padding at the end, matching the input
  // length required for DIO_NT_SET_VOLUME_HINTS.
  DioVolumeHints hints{0xA07, 63};
  EXPECT_EQ(BytesOf(hints), (std::vector<BYTE>{0x07, 0x0A, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0}));
}

TEST(ControlRecords, DioMeasureSpeedInAndOutShareOneBuffer) {
  // In and Out lie over the same memory. The first twelve bytes are zero here because the start
  // command is 0; the duration follows at 12, 5000 being 0x1388, and the volume id at 16.
  DioMeasureSpeed m{};
  m.In.Command = DIO_MS_START;
  m.In.DurationMs = 5000;
  m.In.VolumeId = 0x102;
  EXPECT_EQ(BytesOf(m), (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0x88, 0x13, 0x00, 0x00,              // DurationMs
                                           0x02, 0x01, 0, 0, 0, 0, 0, 0}));     // VolumeId
  // The three results take up just the first twelve bytes, for example 8500 as 0x2134, so they
  // overwrite the command but not the duration or the volume id. A command must therefore be read
  // before any result is stored.
  m.Out.SeekTime = 8500;
  m.Out.ReadSpeed = 120000;
  m.Out.Progress = 100;
  EXPECT_EQ(BytesOf(m), (std::vector<BYTE>{0x34, 0x21, 0x00, 0x00,          // SeekTime
                                           0xC0, 0xD4, 0x01, 0x00,          // ReadSpeed
                                           0x64, 0x00, 0x00, 0x00,          // Progress
                                           0x88, 0x13, 0x00, 0x00,          // left as sent
                                           0x02, 0x01, 0, 0, 0, 0, 0, 0}));
}

TEST(ControlRecords, DioProcessNameBytes) {
  DioProcessName p{};
  p.ProcessId = 0x1234;
  SetWide(p, offsetof(DioProcessName, ImagePath), u"C:\\x");
  // The path begins right after the 4 byte process id and has room for 520 bytes, or 260
  // characters, which gives the 524 in both directions.
  EXPECT_EQ(BytesOf(p), Expected(524, {{0, {0x34, 0x12, 0x00, 0x00}},
                                       {4, {0x43, 0x00, 0x3A, 0x00, 0x5C, 0x00, 0x78, 0x00}}}));
}

TEST(ControlRecords, DioJornalBytes) {
  DioJornalRecord r{};
  SetWide(r, offsetof(DioJornalRecord, FullName), u"D:\\f");
  r.FileId = 0x000500000000ABCD;
  r.LastWriteTime = 0x01D9000000000000;
  r.FileSize = 0x1000;
  r.NameHash = 0xA1B2C3D4;
  r.ReadCount = 2;
  r.ReadBytes = 0x2000;
  r.ProcessId = 0x10;
  r.FirstReadOrder = 9;
  // The two flags combine to 0x0A, the byte expected at offset 560.
  r.Flags = DIO_JR_READ_FROM_CACHE | DIO_JR_CACHED_READ_TO_SOURCE;
  // Offsets are relative to the record, so the same list serves for the record alone and, shifted,
  // for its place in the journal.
  const std::vector<Patch> record = {
      {0, {0x44, 0x00, 0x3A, 0x00, 0x5C, 0x00, 0x66, 0x00}},  // FullName
      {520, {0xCD, 0xAB, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00}},
      {528, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD9, 0x01}},
      {536, {0x00, 0x10, 0x00, 0x00}},
      {540, {0xD4, 0xC3, 0xB2, 0xA1}},
      {544, {0x02, 0x00, 0x00, 0x00}},
      {548, {0x00, 0x20, 0x00, 0x00}},
      {552, {0x10, 0x00, 0x00, 0x00}},
      {556, {0x09, 0x00, 0x00, 0x00}},
      {560, {0x0A, 0x00, 0x00, 0x00}},
  };
  EXPECT_EQ(BytesOf(r), Expected(564, record));

  // Record 1 of the journal starts at 4 + 564.
  std::vector<BYTE> journal(sizeof(DioJornal), 0);
  const ULONG count = 2;
  std::memcpy(journal.data(), &count, 4);
  // Fills the second record and leaves the first zeroed, so the distance between records is tested
  // as well as the start of the array.
  std::memcpy(journal.data() + offsetof(DioJornal, Records) + sizeof(DioJornalRecord), &r, sizeof r);
  std::vector<Patch> expected = {{0, {0x02, 0x00, 0x00, 0x00}}};
  for (const Patch& p : record) expected.push_back({568 + p.Offset, p.Bytes});
  // The whole journal is the 4 byte count and a hundred records: 4 + 100 * 564 = 56404.
  EXPECT_EQ(journal, Expected(56404, expected));
}

TEST(ControlRecords, DioVolumeListBytes) {
  // No patch covers offset 16, so the four bytes between the disabled mask and the unmanaged
  // memory mask must stay zero.
  DioVolumeList list{};
  list.VolumeMask = 0x5;
  list.CacheFileMask = 0x4;
  list.CacheLoadedMask = 0x4;
  list.DisabledMask = 0x1;
  list.UnmanagedMemoryMask = 0x4;
  list.RemovableMask = 0x1;
  list.EncryptedMask = 0x4;
  SetWide(list, offsetof(DioVolumeList, CachePath), u"?:\\Z");
  DioVolumeSlot slot{};
  slot.VolumeId = 0x302;
  slot.Vsn = 0xCAFEF00D;
  slot.DriveIndex = 3;
  SetWide(slot, offsetof(DioVolumeSlot, Label), u"Data");
  SetWide(slot, offsetof(DioVolumeSlot, DeviceName), u"\\D");
  // Slot 2 is used so that both the array's start and the slot size count: 160 + 2 * 212 = 584.
  // Within the slot the label lies at 14, hence 598, and the device name at 80, hence 664.
  std::memcpy(reinterpret_cast<BYTE*>(&list) + offsetof(DioVolumeList, Slots) + 2 * sizeof(DioVolumeSlot), &slot,
              sizeof slot);
  // The size leaves room for 32 slots after the 160 byte head, 160 + 32 * 212 = 6944, one for each
  // bit of a 32 bit mask.
  EXPECT_EQ(BytesOf(list), Expected(6944, {
                                              {0, {0x05, 0, 0, 0}},
                                              {4, {0x04, 0, 0, 0}},
                                              {8, {0x04, 0, 0, 0}},
                                              {12, {0x01, 0, 0, 0}},
                                              {20, {0x04, 0, 0, 0}},
                                              {24, {0x01, 0, 0, 0}},
                                              {28, {0x04, 0, 0, 0}},
                                              {32, {0x3F, 0x00, 0x3A, 0x00, 0x5C, 0x00, 0x5A, 0x00}},
                                              // slot 2 at 160 + 2 * 212
                                              {584, {0x02, 0x03, 0, 0, 0, 0, 0, 0}},
                                              {592, {0x0D, 0xF0, 0xFE, 0xCA}},
                                              {596, {0x03, 0x00}},
                                              {598, {0x44, 0x00, 0x61, 0x00, 0x74, 0x00, 0x61, 0x00}},
                                              {664, {0x5C, 0x00, 0x44, 0x00}},
                                          }));
}

}  // namespace
}  // namespace zv::test
