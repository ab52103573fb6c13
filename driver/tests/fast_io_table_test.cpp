/*
 * Calls the entries of the driver's fast-I/O table directly, with a volume filter attached above a
 * device whose own table records each call. The fixture loads the driver, builds the lower table
 * and device, attaches the filter, and takes the table and the open-file storage that the load
 * left behind. The tests compare the returned BOOLEAN and the recorded devices with those of a
 * plain pass-through, and look at file entries for the marks that writes, locks and reads leave.
 * The record is static, so it is emptied in SetUp and again inside the tests that loop.
 */
#include <vector>

#include "driver/ctrl_device.h"
#include "driver/edriver.h"
#include "driver/fast_io_table.h"
#include "driver/file_entry.h"
#include "driver/filter_device.h"
#include "driver/open_files_storage.h"
#include "driver/read_context_links.h"
#include "driver/tests/driver_entry_fixture.h"
#include "driver/tests/driver_fixture.h"
#include "driver/vol_filter_device.h"

namespace zv::test {
namespace {

// The driver below: a fast-I/O table whose entries note the device they were called for.
struct Below {
  // Fast-I/O entries are plain function pointers with no context argument, so the record has to be
  // static. It outlives a test, which is why SetUp clears it.
  static inline std::vector<PDEVICE_OBJECT> calls;
  // Returned by each entry: TRUE says the call was handled on the fast path, FALSE makes the
  // system send a request packet instead.
  static inline BOOLEAN answer = TRUE;
  static inline PDEVICE_OBJECT currentStackDevice = nullptr;

  static BOOLEAN CheckIfPossible(PFILE_OBJECT, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, BOOLEAN, PIO_STATUS_BLOCK,
                                 PDEVICE_OBJECT device) {
    calls.push_back(device);
    return answer;
  }
  static BOOLEAN QueryBasic(PFILE_OBJECT, BOOLEAN, FILE_BASIC_INFORMATION*, PIO_STATUS_BLOCK, PDEVICE_OBJECT device) {
    calls.push_back(device);
    return answer;
  }
  // A fast write reports its outcome in the status block; TRUE alone only says that the call was
  // handled.
  static BOOLEAN Write(PFILE_OBJECT, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, PVOID, PIO_STATUS_BLOCK status,
                       PDEVICE_OBJECT device) {
    calls.push_back(device);
    status->Status = STATUS_SUCCESS;
    return answer;
  }
  static BOOLEAN Read(PFILE_OBJECT, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, PVOID, PIO_STATUS_BLOCK,
                      PDEVICE_OBJECT device) {
    calls.push_back(device);
    return answer;
  }
  static BOOLEAN Lock(PFILE_OBJECT, PLARGE_INTEGER, PLARGE_INTEGER, PEPROCESS, ULONG, BOOLEAN, BOOLEAN,
                      PIO_STATUS_BLOCK status, PDEVICE_OBJECT device) {
    calls.push_back(device);
    status->Status = STATUS_SUCCESS;
    return answer;
  }
  static BOOLEAN DeviceControl(PFILE_OBJECT, BOOLEAN, PVOID, ULONG, PVOID, ULONG, ULONG, PIO_STATUS_BLOCK,
                              PDEVICE_OBJECT device) {
    calls.push_back(device);
    return answer;
  }
  // This entry gets a packet instead of a file object. The device of the current stack location is
  // copied during the call, because the packet is back at the caller's location once the filter
  // returns.
  static BOOLEAN QueryOpen(PIRP irp, FILE_NETWORK_OPEN_INFORMATION*, PDEVICE_OBJECT device) {
    calls.push_back(device);
    currentStackDevice = IoGetCurrentIrpStackLocation(irp)->DeviceObject;
    return answer;
  }
};

// The filter is created and attached by hand instead of by a mount, so a test controls exactly
// which entries exist below it.
class FastIoTable : public DriverEntryFixture {
 protected:
  void SetUp() override {
    DriverEntryFixture::SetUp();
    // A fatal failure here skips the test body but not TearDown, so TearDown has to cope with
    // members that are still null.
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Below::calls.clear();
    Below::answer = TRUE;
    // The size decides which entries count as present, apart from their pointers; a later test
    // shortens it to hide one.
    lowerTable.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
    lowerTable.FastIoCheckIfPossible = &Below::CheckIfPossible;
    lowerTable.FastIoQueryBasicInfo = &Below::QueryBasic;
    lowerTable.FastIoWrite = &Below::Write;
    lowerTable.FastIoRead = &Below::Read;
    lowerTable.FastIoLock = &Below::Lock;
    lowerTable.FastIoDeviceControl = &Below::DeviceControl;
    lowerTable.FastIoQueryOpen = &Below::QueryOpen;
    lowerDriver = zvnt::CreateDriverObject(u"\\FileSystem\\Below");
    lowerDriver->FastIoDispatch = &lowerTable;
    ASSERT_EQ(IoCreateDevice(lowerDriver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &lower),
              STATUS_SUCCESS);
    filter = CEDevice::CreateDevice<VolumeFilterContext>(nullptr, nullptr, 0);
    ASSERT_NE(filter, nullptr);
    context = static_cast<VolumeFilterContext*>(filter->DeviceExtension);
    ASSERT_TRUE(CEFilterDevice::AttachTo(context, lower));
    // No mount made this filter, so the test marks it as a volume filter itself.
    context->Kind = DEVICE_KIND_VOLUME_FILTER;
    // The table that loading left in the driver object; the tests call through it as the I/O
    // manager would.
    table = driverObject->FastIoDispatch;
    storage = g_Driver->Parts().Storage;  // the entries act with what the driver's start gave them
  }
  // Takes the stack down from the top: the filter is detached and deleted before the device it was
  // attached to, and the lower driver object goes after its device.
  void TearDown() override {
    if (filter != nullptr) {
      CEFilterDevice::DetachMe(filter);
      CEDevice::DeleteDevice(filter);
    }
    if (lower != nullptr) IoDeleteDevice(lower);
    if (lowerDriver != nullptr) ObDereferenceObject(lowerDriver);
    DriverEntryFixture::TearDown();
  }
  // The stream's entry in the open-file storage, referenced by the storage.
  CFileEntry* Track(Stream& stream) {
    CFileEntry* entry = storage->fdAllocItem(&stream.File);
    // The fourth argument is the file size, 4096 like the streams the tests create.
    entry->SetIdentity(1, 2, 3, 4096, 5, 0);
    entry = storage->fdInsertItem(&stream.File, entry);
    // Gives up the reference that came with the allocation. The returned pointer then lives on the
    // storage's reference, so tests must read the entry before they call fdRemoveItem.
    entry->ReleaseRef();
    return entry;
  }

  // The lower driver points at this member, so a test that edits it changes what the filter finds
  // on its next call.
  FAST_IO_DISPATCH lowerTable{};
  PDRIVER_OBJECT lowerDriver = nullptr;
  PDEVICE_OBJECT lower = nullptr;
  PDEVICE_OBJECT filter = nullptr;
  VolumeFilterContext* context = nullptr;
  FAST_IO_DISPATCH* table = nullptr;
  COpenFilesStorage* storage = nullptr;
};

TEST_F(FastIoTable, EntriesPassOnToTheDriverBelowWithItsDevice) {
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  FILE_BASIC_INFORMATION basic{};
  // Both answers are tried so that an entry returning a constant would fail one of the rounds.
  for (const BOOLEAN answer : {TRUE, FALSE}) {
    Below::answer = answer;
    Below::calls.clear();
    EXPECT_EQ(table->FastIoCheckIfPossible(nullptr, &offset, 1, TRUE, 0, TRUE, &iosb, filter), answer);
    EXPECT_EQ(table->FastIoQueryBasicInfo(nullptr, TRUE, &basic, &iosb, filter), answer);
    EXPECT_EQ(table->FastIoDeviceControl(nullptr, TRUE, nullptr, 0, nullptr, 0, 0x90000, &iosb, filter), answer);
    // Three calls, each with the lower device: the filter must replace its own device in the last
    // argument before passing a call on.
    EXPECT_EQ(Below::calls, std::vector<PDEVICE_OBJECT>(3, lower));
  }
}

// Covers three ways for an entry to be absent: a null pointer, a table that ends before it, and no
// table. Below::answer stays TRUE, so a FALSE here can only come from the filter.
TEST_F(FastIoTable, WithoutTheEntryBelowTheSystemFallsBackToARequest) {
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  FILE_BASIC_INFORMATION basic{};
  lowerTable.FastIoCheckIfPossible = nullptr;
  EXPECT_FALSE(table->FastIoCheckIfPossible(nullptr, &offset, 1, TRUE, 0, TRUE, &iosb, filter));
  // The pointer to QueryBasic is still set; the size now ends exactly where that field begins, so
  // only a check of the size can refuse the call.
  lowerTable.SizeOfFastIoDispatch = offsetof(FAST_IO_DISPATCH, FastIoQueryBasicInfo);  // an older, shorter table
  EXPECT_FALSE(table->FastIoQueryBasicInfo(nullptr, TRUE, &basic, &iosb, filter));
  lowerDriver->FastIoDispatch = nullptr;
  EXPECT_FALSE(table->FastIoUnlockAll(nullptr, nullptr, &iosb, filter));
  EXPECT_TRUE(Below::calls.empty());
  // A device that is none of the driver's passes nothing on.
  EXPECT_FALSE(table->FastIoQueryBasicInfo(nullptr, TRUE, &basic, &iosb, lower));
}

TEST_F(FastIoTable, QueryOpenReachesTheLowerDeviceOnItsOwnStackLocation) {
  // One location is used up before the call, and the filter needs another beneath its own to
  // address the lower device.
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(filter->StackSize + 1), FALSE);
  IoSetNextIrpStackLocation(irp);  // as the system hands it to the top device
  IoGetCurrentIrpStackLocation(irp)->DeviceObject = filter;
  const PIO_STACK_LOCATION mine = IoGetCurrentIrpStackLocation(irp);
  FILE_NETWORK_OPEN_INFORMATION info{};
  EXPECT_TRUE(table->FastIoQueryOpen(irp, &info, filter));
  EXPECT_EQ(Below::calls, std::vector<PDEVICE_OBJECT>{lower});
  EXPECT_EQ(Below::currentStackDevice, lower);
  // The packet belongs to the caller, so the filter must step back to the location it was given.
  EXPECT_EQ(IoGetCurrentIrpStackLocation(irp), mine);
  IoFreeIrp(irp);
}

// The two locks differ only in the exclusive argument, TRUE for `locked` and FALSE for `shared`.
TEST_F(FastIoTable, AFastWriteOrAGrantedExclusiveLockIsNotedOnTheFile) {
  Stream written(4096);
  Stream locked(4096);
  Stream shared(4096);
  CFileEntry* writtenEntry = Track(written);
  CFileEntry* lockedEntry = Track(locked);
  CFileEntry* sharedEntry = Track(shared);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  LARGE_INTEGER length{};
  length.QuadPart = 1;
  char byte = 0;
  EXPECT_TRUE(table->FastIoWrite(&written.File, &offset, 1, TRUE, 0, &byte, &iosb, filter));
  EXPECT_TRUE(table->FastIoLock(&locked.File, &offset, &length, nullptr, 0, TRUE, TRUE, &iosb, filter));
  EXPECT_TRUE(table->FastIoLock(&shared.File, &offset, &length, nullptr, 0, TRUE, FALSE, &iosb, filter));
  EXPECT_NE(writtenEntry->Flags() & 0x00100000, 0u);
  EXPECT_NE(lockedEntry->Flags() & FE_OP_TIME_OR_LOCK, 0u);
  // The whole operation mask is tested: a shared lock must leave no operation bit at all, not
  // merely miss the lock bit.
  EXPECT_EQ(sharedEntry->Flags() & FE_OP_MASK, 0u);
  // The storage finds entries by the address of the file object, which is a local here, so they
  // are removed before the streams go.
  storage->fdRemoveItem(&written.File);
  storage->fdRemoveItem(&locked.File);
  storage->fdRemoveItem(&shared.File);
}

// The read side of a volume filter that must not be needed: nothing here is served from a cache.
class NoReadSource : public CReadSourceVolume {
 public:
  PDEVICE_OBJECT FilterDevice() override { return nullptr; }
  bool HasLowerDevice() override { return false; }
  NTSTATUS ForwardWithContext(PIRP, CContextItem*) override { return STATUS_NOT_IMPLEMENTED; }
  void RegisterCacheRead(CFileEntry*, ULONG) override { ADD_FAILURE() << "a cache read was registered"; }
  PDEVICE_OBJECT LowerDevice() override { return nullptr; }
  // Returns a reference, so a real object is needed even though nothing here is expected to load
  // it.
  CStressLevel& Stress() override { return m_stress; }
  USHORT SectorSize() override { return 512; }

 private:
  CStressLevel m_stress;
};
NoReadSource g_noReadSource;
// Has the shape of the lookup that SetFastIoPeers takes and gives the same object for any device.
CReadSourceVolume* NoReadSourceOf(PDEVICE_OBJECT) { return &g_noReadSource; }

TEST_F(FastIoTable, AReadThatNoCacheServesGoesToTheDriverBelow) {
  Stream tracked(4096);
  Stream untracked(4096);
  Track(tracked);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  char buffer[16];
  for (const bool serveReads : {true, false}) {
    // Replaces what the driver's start gave the entries. The tracked file has no start page or
    // key, so it is not cached and must go below even when serving reads is on.
    SetFastIoPeers(serveReads, storage, &NoReadSourceOf);
    Below::calls.clear();
    EXPECT_TRUE(table->FastIoRead(&tracked.File, &offset, sizeof buffer, TRUE, 0, buffer, &iosb, filter));
    EXPECT_TRUE(table->FastIoRead(&untracked.File, &offset, sizeof buffer, TRUE, 0, buffer, &iosb, filter));
    EXPECT_EQ(Below::calls, std::vector<PDEVICE_OBJECT>(2, lower));
  }
  storage->fdRemoveItem(&tracked.File);
}

TEST_F(FastIoTable, TheStartGivesTheCachedFastReadTheFiltersReadSide) {
  Stream stream(4096);
  CFileEntry* entry = Track(stream);
  *entry->StartPageSlot(0) = 1;
  // Start page 1, a non-zero key and a size of 4096 together make IsCached() true.
  entry->StoreCacheKey(0, 0xC0FFEE, true);  // in a memory cache that is not loaded
  ASSERT_TRUE(entry->IsCached());
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  char buffer[16];
  EXPECT_TRUE(table->FastIoRead(&stream.File, &offset, sizeof buffer, TRUE, 0, buffer, &iosb, filter));
  // An uncached read would leave the same record, so this alone does not show that a cache was
  // tried; the state bit checked next does.
  EXPECT_EQ(Below::calls, std::vector<PDEVICE_OBJECT>{lower});
  EXPECT_TRUE(entry->HasState(FE_LOOKUP_POSITIONS)) << "the read was not offered to the caches";
  storage->fdRemoveItem(&stream.File);
}

TEST_F(FastIoTable, EntriesTheSystemCallsOnlyOnFileSystemsTraceAndRefuse) {
  EXPECT_EQ(table->AcquireForModWrite(nullptr, nullptr, nullptr, filter), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(table->ReleaseForModWrite(nullptr, nullptr, filter), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(table->AcquireForCcFlush(nullptr, filter), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(table->ReleaseForCcFlush(nullptr, filter), STATUS_NOT_IMPLEMENTED);
  table->AcquireFileForNtCreateSection(nullptr);
  table->ReleaseFileForNtCreateSection(nullptr);
  // Four entries that return a status and two that return nothing, one trace each. For the last
  // two the trace is the only sign of the refusal.
  EXPECT_EQ(Count("SHOULD NOT BE CALLED"), 6);
  EXPECT_TRUE(Below::calls.empty());
}

}  // namespace
}  // namespace zv::test
