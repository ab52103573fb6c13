// The volume table: slots, hints and ids, flags and sizes, drive letters, the volume list and volume records.
#include "driver/volume_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/tests/fake_volume_device.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/irql.h"
#include "platform/nt/pnp_notification.h"
#include "platform/nt/pool.h"
#include "platform/nt/system_thread.h"

namespace {

using zv::test::FakeVolumeDevice;

// UNICODE_STRING takes a writable buffer and lengths in bytes, hence the local copies and the
// factor 2. The strings are counted, so no terminator is included.
void Link(std::u16string_view link, std::u16string_view target) {
  std::u16string l(link), t(target);
  UNICODE_STRING ls{static_cast<USHORT>(l.size() * 2), static_cast<USHORT>(l.size() * 2), l.data()};
  UNICODE_STRING ts{static_cast<USHORT>(t.size() * 2), static_cast<USHORT>(t.size() * 2), t.data()};
  ASSERT_EQ(IoCreateSymbolicLink(&ls, &ts), STATUS_SUCCESS);
}

// The result is ignored on purpose of reuse: TearDown may call this for a link that a test has
// already deleted.
void Unlink(std::u16string_view link) {
  std::u16string l(link);
  UNICODE_STRING ls{static_cast<USHORT>(l.size() * 2), static_cast<USHORT>(l.size() * 2), l.data()};
  IoDeleteSymbolicLink(&ls);
}

class VolumeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    PsGetCurrentThread();  // the thread's own object lives as long as the thread
    leaks = zvnt::PoolSnapshot();
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    TimeBaseInitialize();
  }
  // Entries are removed while their devices still exist, and the trace channel's prefix is freed
  // before the leaks are counted. Volumes added straight to the table with Fake aren't in added,
  // so those tests must remove them themselves.
  void TearDown() override {
    for (PDEVICE_OBJECT v : added) table.RemoveItem(v);
    for (const std::u16string& l : links) Unlink(l);
    devices.clear();
    etrace.Destroy();
    EXPECT_EQ(leaks.Describe(), "");
  }

  // A volume with a device of its own, so that its drive letter can be looked up.
  PDEVICE_OBJECT Volume(std::u16string_view deviceName, std::u16string_view dosLink = {}, ULONG flags = 0,
                        ULONG serial = 0x1234, std::u16string_view label = u"DATA") {
    devices.push_back(std::make_unique<FakeVolumeDevice>(deviceName, 1 << 20, 512, clock));
    PDEVICE_OBJECT v = devices.back()->Device();
    if (!dosLink.empty()) {
      // Remembered with its full name so that TearDown can delete it; links outlive the devices
      // unless someone removes them.
      links.emplace_back(std::u16string(u"\\??\\") + std::u16string(dosLink));
      Link(links.back(), deviceName);
    }
    EXPECT_NE(table.AddItem(v, flags, serial, label, deviceName), NO_VOLUME_HINT);
    added.push_back(v);
    return v;
  }
  // Also forgets the volume, or TearDown would remove it a second time.
  void Remove(PDEVICE_OBJECT v) {
    table.RemoveItem(v);
    std::erase(added, v);
  }
  // The volume must be in the table, as the result of the search is used unchecked. The temporary
  // reference ends with the expression, so it doesn't keep the slot occupied.
  zv::VolumeId IdOf(PDEVICE_OBJECT v) { return table.FindItem(v)->Id(); }

  zvnt::FakeClock clock;
  // Refers to clock and so has to be declared after it.
  zvnt::ScopedClock useClock{clock};
  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
  std::vector<std::unique_ptr<FakeVolumeDevice>> devices;
  std::vector<std::u16string> links;
  std::vector<PDEVICE_OBJECT> added;
  CVolumeInfo table;
};

// Stand-ins for volume filter devices that never need a name.
PDEVICE_OBJECT Fake(ULONG n) { return reinterpret_cast<PDEVICE_OBJECT>(static_cast<ULONG_PTR>(0x1000 + 16 * n)); }

TEST_F(VolumeTable, SlotsAreClaimedInOrderWithHintsUntilAllAreTaken) {
  for (ULONG i = 0; i < VOLUME_TABLE_SLOTS; ++i) {
    // A hint holds the slot in its low byte and a running count of additions, starting at 1, in
    // the high byte: slot 0 gets 256, slot 31 gets 32 * 256 + 31 = 8223.
    EXPECT_EQ(table.AddItem(Fake(i), 0, i, u"", u""), static_cast<LONG>(((i + 1) % 256) * 256 + i));
  }
  EXPECT_EQ(table.Count(), 32);
  EXPECT_EQ(table.AddItem(Fake(99), 0, 99, u"", u""), NO_VOLUME_HINT);
  for (ULONG i = 0; i < VOLUME_TABLE_SLOTS; ++i) table.RemoveItem(Fake(i));
  EXPECT_EQ(table.Count(), 0);
}

// Removal hides an entry from searches at once, but a VolumeItemRef taken earlier keeps its
// contents and its slot until it is reset.
TEST_F(VolumeTable, SlotIsReusedOnlyOnceItsLastUserReleasedIt) {
  table.AddItem(Fake(0), 0, 0xAAAA, u"", u"");
  const zv::VolumeId oldId = IdOf(Fake(0));
  VolumeItemRef user = table.FindItem(Fake(0));
  table.RemoveItem(Fake(0));
  EXPECT_FALSE(table.FindItem(Fake(0)));  // gone for new users at once
  EXPECT_EQ(user->Serial(), 0xAAAAu);     // still whole for the old one

  EXPECT_EQ(table.AddItem(Fake(1), 0, 0xBBBB, u"", u"") & 0xFF, 1);  // slot 0 is still held
  user.Reset();
  const LONG hint = table.AddItem(Fake(2), 0, 0xCCCC, u"", u"");
  EXPECT_EQ(hint & 0xFF, 0);
  // The count runs over the whole table and not per slot: this is the third addition, so the hint
  // is 768 although slot 0 is used for only the second time.
  EXPECT_EQ(hint, 3 * 256 + 0);  // a new hint for the same slot
  EXPECT_NE(IdOf(Fake(2)), oldId);
  table.RemoveItem(Fake(1));
  table.RemoveItem(Fake(2));
}

TEST_F(VolumeTable, IdsOfAVolumeThatWentFindNothingEvenInItsOldSlot) {
  table.AddItem(Fake(0), 0, 1, u"", u"");
  const zv::VolumeId oldId = IdOf(Fake(0));
  table.RemoveItem(Fake(0));
  table.AddItem(Fake(1), 0, 2, u"", u"");  // the same slot, another volume
  const zv::VolumeId newId = IdOf(Fake(1));
  ASSERT_EQ(zv::VolumeIdSlot(newId), zv::VolumeIdSlot(oldId));

  // The ids are a stale one, the reserved one, one for the occupied slot with a different upper
  // part, one that names empty slot 31, and one with all bits set.
  for (zv::VolumeId id : {oldId, zv::NO_VOLUME_ID, newId + (1u << zv::VOLUME_ID_SLOT_BITS), zv::VolumeId{31},
                          zv::VolumeId{0xFFFFFFFFFFFFFFFF}}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(table.FindItem(id));
    zv::DioVolumeInfo info{};
    EXPECT_EQ(table.GetVolumeInformation(id, info), STATUS_NOT_FOUND);
    // Returns nothing, so whether it touched the wrong volume is only seen after the loop, where
    // the fill level must still be 0.
    table.SetFillLevel(id, 77);
    EXPECT_EQ(table.ToggleDisabled(id), VolumeToggle::NoVolume);
    const zv::MeasureReply reply = table.MeasureCommand(id, zv::DIO_MS_START, 1000, nullptr);
    EXPECT_EQ(reply.Progress, zv::DIO_MS_DONE);
    EXPECT_EQ(reply.ReadSpeed, 0u);
  }
  zv::DioVolumeInfo info{};
  EXPECT_EQ(table.GetVolumeInformation(newId, info), STATUS_SUCCESS);
  EXPECT_EQ(info.FillLevel, 0u);
  // Asks with true as the answer for an unknown volume, so the check fails if the volume isn't
  // found as well as if a stale id disabled it.
  EXPECT_FALSE(table.TestFlags(Fake(1), VF_DISABLED, true));
  table.RemoveItem(Fake(1));
}

// The low 16 bits are passed along with the flags to show that they can't disturb the hint. The
// fallback given to TestFlags is the opposite of the expected answer, so a volume that isn't found
// can't pass unnoticed.
TEST_F(VolumeTable, FlagsChangeOnlyTheStateByteAndUnknownVolumesAnswerTheGivenValue) {
  PDEVICE_OBJECT v = Volume(u"\\Device\\HarddiskVolume8", {}, VF_REMOVABLE | 0x00FF1234);
  VolumeItemRef item = table.FindItem(v);
  const USHORT hint = item->Hint();
  EXPECT_EQ(item->StateFlags(), VF_REMOVABLE);  // bits below 24 of the initial flags are not state
  table.SetFlags(v, VF_CACHE_FILE | VF_CACHE_LOADED | 0xFFFF);
  EXPECT_EQ(item->Hint(), hint);
  EXPECT_TRUE(table.TestFlags(v, VF_CACHE_FILE | VF_REMOVABLE, false));
  table.ClearFlags(v, VF_CACHE_LOADED | 0xFFFF);
  EXPECT_EQ(item->Hint(), hint);
  // TestFlags wants all the flags asked for: VF_CACHE_FILE is still set, but VF_CACHE_LOADED has
  // just been cleared.
  EXPECT_FALSE(table.TestFlags(v, VF_CACHE_FILE | VF_CACHE_LOADED, true));
  EXPECT_TRUE(table.TestFlags(Fake(5), VF_CACHE_FILE, true));
  EXPECT_FALSE(table.TestFlags(Fake(5), VF_CACHE_FILE, false));

  EXPECT_EQ(table.ToggleDisabled(item->Id()), VolumeToggle::Disabled);
  EXPECT_TRUE(table.TestFlags(v, VF_DISABLED, false));
  PDEVICE_OBJECT volume = nullptr;
  EXPECT_EQ(table.ToggleDisabled(item->Id(), &volume), VolumeToggle::Enabled);
  EXPECT_EQ(volume, v);  // referenced for the caller
  ObDereferenceObject(volume);
  EXPECT_FALSE(table.TestFlags(v, VF_DISABLED, true));
}

// The result is 1 when the size grew, -1 when it shrank and 0 when it stayed or the volume is
// unknown.
TEST_F(VolumeTable, CacheFileSizeMovesAsAskedAndTellsTheDirection) {
  table.AddItem(Fake(0), 0, 1, u"", u"");
  struct Step {
    const char* what;
    LONGLONG end;
    bool advanceOnly;
    LONG result;
    LONGLONG size;
  };
  // The steps build on each other and must stay in this order. The comparison is signed, so -1
  // counts as smaller than 800: with advanceOnly it is ignored, without it it is stored and
  // reported as a decrease.
  const Step steps[] = {
      {"grow", 1000, false, 1, 1000},      {"same", 1000, false, 0, 1000},
      {"shrink", 400, false, -1, 400},     {"advance", 800, true, 1, 800},
      {"no retreat", 500, true, 0, 800},   {"end-of-file marker", -1, true, 0, 800},
      {"set to the marker", -1, false, -1, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(table.SetCacheFileSize(Fake(0), s.end, s.advanceOnly), s.result);
    zv::DioVolumeInfo info{};
    table.GetVolumeInformation(IdOf(Fake(0)), info);
    // The cast lets the stored -1 compare equal to the signed expectation.
    EXPECT_EQ(static_cast<LONGLONG>(info.CacheFileSize), s.size);
  }
  EXPECT_EQ(table.SetCacheFileSize(Fake(9), 5, false), 0);
  table.RemoveItem(Fake(0));
}

TEST_F(VolumeTable, VolumeInformationIsWrittenByteForByte) {
  table.AddItem(Fake(0), 0, 1, u"", u"");
  // Wider than 32 bits, so that both halves of the size field appear in the expected bytes.
  table.SetCacheFileSize(Fake(0), 0x123456789, false);
  table.SetHints(Fake(0), 42, -1);
  table.SetHints(Fake(0), std::nullopt, std::nullopt);  // nothing given, nothing changed
  const zv::VolumeId id = IdOf(Fake(0));
  zv::DioVolumeInfo reply{};
  ASSERT_EQ(table.GetVolumeInformation(id, reply), STATUS_SUCCESS);
  const BYTE expected[24] = {0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00,   // CacheFileSize
                             0x2A, 0x00, 0x00, 0x00,                           // FillLevel
                             0xFF, 0xFF, 0xFF, 0xFF,                           // RandomReadSpeed
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // VolumeId: zero on output
  EXPECT_EQ(std::memcmp(&reply, expected, sizeof expected), 0);

  table.SetFillLevel(id, 87);  // the service's hint; the random-read speed stays
  // Cleared first, so that values left from the earlier call can't satisfy the checks.
  std::memset(&reply, 0, sizeof reply);
  table.GetVolumeInformation(id, reply);
  EXPECT_EQ(reply.FillLevel, 87u);
  EXPECT_EQ(reply.RandomReadSpeed, -1);
  table.RemoveItem(Fake(0));
}

// A little-endian value or UTF-16 text at a byte offset of an expected record.
struct Fixture {
  std::vector<BYTE> bytes;
  explicit Fixture(std::size_t size) : bytes(size, 0) {}
  // Writes the low byte first: 0x1234 with width 2 becomes 34 12. The range isn't checked, so at +
  // width must stay within the size given to the constructor.
  void Put(std::size_t at, ULONGLONG value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
  }
  // Writes no terminator; the zero-filled bytes behind the text serve as one.
  void Text(std::size_t at, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) Put(at + 2 * i, text[i], 2);
  }
};

// Fills slots 0 to 3 in the order of the calls and compares the whole list with a hand-built
// image, so a changed field offset, a stray byte or a wrong mask bit is noticed.
TEST_F(VolumeTable, VolumeListIsWrittenByteForByte) {
  // 8 characters for the prefix plus 56.
  const std::u16string longName = u"\\Device\\" + std::u16string(56, u'N');  // 64 characters
  const std::u16string longLabel(40, u'L');
  PDEVICE_OBJECT c = Volume(u"\\Device\\HarddiskVolume1", u"c:",
                            VF_CACHE_FILE | VF_CACHE_LOADED | VF_SCRAMBLED | VF_DISABLED, 0x1234ABCD, u"SYSTEM");
  // Has both memory flags but no cache file, so its bit must be missing from the two memory masks.
  PDEVICE_OBJECT removable = Volume(u"\\Device\\HarddiskVolume2", {},
                                    VF_REMOVABLE | VF_MANAGED_MEMORY | VF_UNMANAGED_MEMORY, 0x22, longLabel);
  Volume(u"\\Device\\HarddiskVolume3", u"F:", VF_LOCKED | VF_CACHE_FILE, 0x33);
  PDEVICE_OBJECT longOne = Volume(longName, u"Volume{5e1c}", VF_CACHE_FILE | VF_MANAGED_MEMORY | VF_UNMANAGED_MEMORY,
                                  0x44, u"");

  zv::DioVolumeList list{};
  table.FillVolumeList(list);

  Fixture f(sizeof list);
  // Bit j stands for slot j. The locked volume has a cache file, yet bit 2 is clear in every mask
  // and the record of slot 2 stays zero.
  f.Put(0, 0b1011, 4);  // VolumeMask: the locked volume in slot 2 is left out
  f.Put(4, 0b1001, 4);  // CacheFileMask
  f.Put(8, 0b0001, 4);  // CacheLoadedMask
  f.Put(12, 0b0001, 4);  // DisabledMask
  f.Put(16, 0b1000, 4);  // ManagedMemoryMask: only where a cache file is
  f.Put(20, 0b1000, 4);  // UnmanagedMemoryMask
  f.Put(24, 0b0010, 4);  // RemovableMask
  f.Put(28, 0b0001, 4);  // EncryptedMask
  // The records follow a 160-byte header and are 212 bytes apart, so slot 3 starts at 796. Within
  // a record the id is at 0, the serial number at 8, the drive index at 12, the label at 14 and
  // the device name at 80.
  auto slot = [](std::size_t j) { return 160 + 212 * j; };
  f.Put(slot(0), IdOf(c), 8);
  f.Put(slot(0) + 8, 0x1234ABCD, 4);
  // Drive indexes count from A = 1, which leaves 0 for a volume without a letter.
  f.Put(slot(0) + 12, 3, 2);  // C
  f.Text(slot(0) + 14, u"SYSTEM");
  f.Text(slot(0) + 80, u"\\Device\\HarddiskVolume1");
  f.Put(slot(1), IdOf(removable), 8);
  f.Put(slot(1) + 8, 0x22, 4);
  // The label of 40 characters is cut to 32.
  f.Text(slot(1) + 14, longLabel.substr(0, 32));
  f.Text(slot(1) + 80, u"\\Device\\HarddiskVolume2");
  f.Put(slot(3), IdOf(longOne), 8);
  f.Put(slot(3) + 8, 0x44, 4);
  f.Text(slot(3) + 80, longName);  // DriveIndex 0: its DOS name is no drive letter
  EXPECT_EQ(std::memcmp(&list, f.bytes.data(), sizeof list), 0);
  // 0xC0000106 is STATUS_NAME_TOO_LONG.
  EXPECT_NE(debugger.All().find("CVolumeInfoItem:ResolveAccessName: Cannot resolve access name (0xC0000106)"),
            std::string::npos);
}

// The argument of ResolveAccessName is the total number of looks allowed for the item, not the
// number for this call. A look also has to come at least five seconds after the one before.
TEST_F(VolumeTable, DriveLetterIsLookedForAtMostOnceInFiveSecondsAndNotMoreOftenThanAllowed) {
  table.AddItem(Fake(0), 0, 1, u"", u"\\Device\\NotThere");
  VolumeItemRef item = table.FindItem(Fake(0));
  // 0xC0000034 is STATUS_OBJECT_NAME_NOT_FOUND, as no device has this name. Each look that is
  // really made leaves one such trace, so counting the traces counts the looks.
  const std::string failure = "Cannot resolve access name (0xC0000034)";
  auto tries = [&] {
    std::size_t n = 0;
    for (const std::string& t : debugger.Texts()) n += t.find(failure) != std::string::npos;
    return n;
  };
  EXPECT_FALSE(item->ResolveAccessName(2));  // the first look is not held back
  EXPECT_EQ(tries(), 1u);
  clock.AdvanceMs(4900);
  EXPECT_FALSE(item->ResolveAccessName(2));
  EXPECT_EQ(tries(), 1u);
  // 5.1 s since the first look, so the second one is made.
  clock.AdvanceMs(200);
  EXPECT_FALSE(item->ResolveAccessName(2));
  EXPECT_EQ(tries(), 2u);
  clock.AdvanceMs(10'000);
  EXPECT_FALSE(item->ResolveAccessName(2));  // two were allowed
  EXPECT_EQ(tries(), 2u);
  // The time had already passed; raising the limit to 3 is what lets this look happen.
  EXPECT_FALSE(item->ResolveAccessName(3));
  EXPECT_EQ(tries(), 3u);
  {
    // The inner block lowers the IRQL again before the item is released and the table is changed.
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_FALSE(item->ResolveAccessName(10));
  }
  item.Reset();
  table.RemoveItem(Fake(0));
}

// Once the letter is resolved, the item follows later changes of the links without another call to
// ResolveAccessName, until it is removed and its notification ends.
TEST_F(VolumeTable, NameChangeOfTheVolumeRefreshesItsDriveLetterUntilTheVolumeGoes) {
  PDEVICE_OBJECT v = Volume(u"\\Device\\HarddiskVolume4", u"D:");
  VolumeItemRef item = table.FindItem(v);
  EXPECT_TRUE(item->ResolveAccessName(LIST_RESOLVE_ATTEMPTS));
  EXPECT_EQ(item->DriveLetter(), u'D');
  PDEVICE_OBJECT device = devices.back()->Device();

  // The deleted link stays in links; deleting it once more in TearDown does no harm.
  Unlink(u"\\??\\D:");
  EXPECT_EQ(item->DriveLetter(), 0);
  Link(u"\\??\\E:", u"\\Device\\HarddiskVolume4");
  links.emplace_back(u"\\??\\E:");
  EXPECT_EQ(item->DriveLetter(), u'E');
  EXPECT_NE(debugger.All().find("CVolumeInfoItem:OnSymLinkChange: PNP link changed\n"), std::string::npos);
  debugger.Clear();
  const GUID other = {0x1, 0x2, 0x3, {}};
  // The result 1 means the item's registration was reached, so the empty trace below shows that it
  // ignored this event rather than missed it.
  EXPECT_EQ(zvnt::ReportTargetDeviceChange(device, other), 1u);
  EXPECT_EQ(debugger.All(), "");  // only a name change counts
  EXPECT_EQ(zvnt::ReportTargetDeviceChange(device, GUID_IO_VOLUME_NAME_CHANGE), 1u);
  EXPECT_EQ(item->DriveLetter(), u'E');
  EXPECT_EQ(debugger.All(), "zvdrv: CVolumeInfoItem:OnSymLinkChange: PNP link changed\n");

  // The reference must go before the removal: while it is held the entry stays alive, and the last
  // check expects no registration to be left.
  item.Reset();
  Remove(v);
  EXPECT_EQ(zvnt::ReportTargetDeviceChange(device, GUID_IO_VOLUME_NAME_CHANGE), 0u);
}

TEST_F(VolumeTable, DriveLetterGivenAfterTheFirstLookIsTakenUpWhenItsLinkIsMade) {
  PDEVICE_OBJECT v = Volume(u"\\Device\\HarddiskVolume7", {}, 0, 0x7171);
  const USHORT hint = table.FindItem(v)->Hint();
  // Zero means that the volume is known but has no letter; std::nullopt, at the end of the test,
  // means that no volume fits the hint or the serial number.
  EXPECT_EQ(table.DriveLetterOf(hint, 0x7171), WCHAR{0});  // looked for before the volume has its letter
  links.emplace_back(u"\\??\\S:");
  Link(links.back(), u"\\Device\\HarddiskVolume7");
  clock.AdvanceMs(60'000);
  // Asked repeatedly, so that a letter taken up from the link notification must stay in place and
  // not depend on the number of looks.
  for (int look = 0; look < 10; ++look) EXPECT_EQ(table.DriveLetterOf(hint, 0x7171), WCHAR{u'S'}) << look;
  Unlink(links.back());
  links.pop_back();
  EXPECT_EQ(table.DriveLetterOf(hint, 0x7171), WCHAR{0});
  EXPECT_EQ(table.DriveLetterOf(static_cast<USHORT>(hint + 1), 0x7272), std::nullopt);
}

// HarddiskVolume1 is also the beginning of HarddiskVolume10. Both slot orders are tried so that
// the right answer can't come from the order of the search.
TEST_F(VolumeTable, NativePathTakesTheDriveLetterOfTheVolumeWhoseWholeNameStartsIt) {
  for (bool tenFirst : {false, true}) {
    SCOPED_TRACE(tenFirst ? "Volume10 in the lower slot" : "Volume1 in the lower slot");
    PDEVICE_OBJECT first = tenFirst ? Volume(u"\\Device\\HarddiskVolume10", u"K:") : Volume(u"\\Device\\HarddiskVolume1", u"C:");
    PDEVICE_OBJECT second = tenFirst ? Volume(u"\\Device\\HarddiskVolume1", u"C:") : Volume(u"\\Device\\HarddiskVolume10", u"K:");
    PDEVICE_OBJECT noLetter = Volume(u"\\Device\\HarddiskVolume5");

    struct Case {
      std::u16string_view native;
      bool found;
      std::u16string_view dos;
    };
    // Names match without regard to case, and a volume without a letter gives a question mark. The
    // volume's name must be followed by a backslash: the bare name and HarddiskVolume100 find
    // nothing.
    const Case cases[] = {
        {u"\\Device\\HarddiskVolume10\\Windows\\explorer.exe", true, u"K:\\Windows\\explorer.exe"},
        {u"\\device\\harddiskvolume1\\Windows\\notepad.exe", true, u"C:\\Windows\\notepad.exe"},
        {u"\\Device\\HarddiskVolume5\\tool.exe", true, u"?:\\tool.exe"},
        {u"\\Device\\HarddiskVolume1", false, u""},
        {u"\\Device\\HarddiskVolume100\\x.exe", false, u""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.native.begin(), c.native.end()));
      WCHAR dos[zv::DIO_PATH_CHARS];
      // Filled with a visible character, so the comparison, which reads up to the terminator,
      // fails if none is written.
      std::fill(std::begin(dos), std::end(dos), u'#');
      EXPECT_EQ(table.NativeToDosPath(c.native, dos), c.found);
      if (c.found) {
        EXPECT_EQ(std::u16string_view(dos), c.dos);
      }
    }
    const std::u16string longPath = u"\\Device\\HarddiskVolume1\\" + std::u16string(400, u'a');
    WCHAR dos[zv::DIO_PATH_CHARS];
    ASSERT_TRUE(table.NativeToDosPath(longPath, dos));
    // A path that is too long is cut and still succeeds, with the last character kept for the
    // terminator.
    EXPECT_EQ(std::u16string_view(dos).size(), zv::DIO_PATH_CHARS - 1);
    // Empties the table for the second order, again entries first and devices last.
    for (PDEVICE_OBJECT v : {first, second, noLetter}) Remove(v);
    for (const std::u16string& l : links) Unlink(l);
    links.clear();
    devices.clear();
  }
}

// A hint that fits is used silently. One that doesn't is traced, and the search goes on by serial
// number, which succeeds only if a single volume has it.
TEST_F(VolumeTable, HintsFallBackToTheSerialNumberWhenItIsUnique) {
  const LONG oldHint = table.AddItem(Fake(0), 0, 0x5151, u"", u"");
  EXPECT_EQ(table.GetItemByHints(static_cast<USHORT>(oldHint), 0x5151).Get(), table.FindItem(Fake(0)).Get());
  EXPECT_EQ(debugger.All(), "");
  table.RemoveItem(Fake(0));
  // The second addition gives 512 where the first gave 256, so the old hint points to the right
  // slot with an outdated count.
  const LONG newHint = table.AddItem(Fake(1), 0, 0x5151, u"", u"");  // the volume again, in the same slot
  EXPECT_NE(newHint, oldHint);
  VolumeItemRef item = table.GetItemByHints(static_cast<USHORT>(oldHint), 0x5151);
  EXPECT_EQ(item.Get(), table.FindItem(Fake(1)).Get());
  EXPECT_EQ(debugger.All(), "zvdrv: CVolumeInfo:GetItemByHints: Bad Hint=" + std::to_string(oldHint) + "\n");
  item.Reset();

  table.AddItem(Fake(2), 0, 0x5151, u"", u"");
  debugger.Clear();
  // 0xFF1F is 65311 and names slot 31, which is empty. Two volumes now share the serial number, so
  // neither is chosen.
  EXPECT_FALSE(table.GetItemByHints(0xFF1F, 0x5151));
  EXPECT_EQ(debugger.All(), "zvdrv: CVolumeInfo:GetItemByHints: Bad Hint=65311\n"
                            "zvdrv: CVolumeInfo:GetItemByHints: Duplicated Vsn\n");
  table.RemoveItem(Fake(1));
  table.RemoveItem(Fake(2));
}

TEST_F(VolumeTable, JournalPathIsComposedFromTheDriveLetterWhenTheBufferHoldsIt) {
  PDEVICE_OBJECT v = Volume(u"\\Device\\HarddiskVolume6", u"G:", 0, 0x6666);
  const USHORT hint = table.FindItem(v)->Hint();
  UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\dir\\file.txt");
  WCHAR buffer[20];
  // The path has 13 characters, 26 bytes. Four more hold the drive letter and colon but leave no
  // room for the terminator, so 30 bytes are refused and 32 are enough.
  UNICODE_STRING out{0, static_cast<USHORT>(path.Length + 4), buffer};
  EXPECT_FALSE(table.ResolveAccessName(&out, hint, 0x6666, &path));
  EXPECT_EQ(debugger.All(), "zvdrv: CVolumeInfo:ResolveAccessName: Small buffer for composed path\n");
  out.MaximumLength = static_cast<USHORT>(path.Length + 6);
  ASSERT_TRUE(table.ResolveAccessName(&out, hint, 0x6666, &path));
  EXPECT_EQ(zvnt::View(out), u"G:\\dir\\file.txt");
  EXPECT_EQ(buffer[out.Length / 2], 0);
  debugger.Clear();
  // 0x0105 is the 261 in the trace; neither the hint nor the serial number belongs to a volume
  // here.
  EXPECT_FALSE(table.ResolveAccessName(&out, 0x0105, 0x7777, &path));
  EXPECT_NE(debugger.All().find("zvdrv: CVolumeInfo:ResolveAccessName: Cannot get access info for hint=261, "
                                "Vsn=0x00007777\n"),
            std::string::npos);
}

}  // namespace
