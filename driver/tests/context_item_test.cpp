// Read contexts on their own: which reads a cache may serve, locking the caller's buffer, the cache buffer's
// ranges, and a fall-back that cannot be queued.
#include <gtest/gtest.h>

#include "driver/context_item.h"
#include "driver/open_files_storage.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/read_harness.h"
#include "platform/nt/fake_lower_device.h"
#include "platform/nt/irql.h"

namespace {

using zv::test::StorageFixture;
using zv::test::SourceVolume;
using zv::test::Stream;

// Builds read requests and file entries by hand, so that a context can be tested without a filter
// dispatching to it.
class ReadContext : public StorageFixture {
 protected:
  // A read request as it reaches the filter: one stack location, current.
  PIRP MakeRead(LONGLONG offset, ULONG length, PVOID buffer) {
    PIRP irp = IoAllocateIrp(2, FALSE);
    // A newly allocated IRP has no current stack location. Stepping to the next one first makes
    // the pointer fetched below valid, and the second location stays free for a driver underneath.
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_READ;
    stack->Parameters.Read.ByteOffset.QuadPart = offset;
    stack->Parameters.Read.Length = length;
    stack->FileObject = &stream.File;
    irp->UserBuffer = buffer;
    irp->RequestorMode = UserMode;
    return irp;
  }
  // Sets the size on every call, so that a table of cases can use the one stream file with a
  // different size each time.
  CFileEntry* Entry(LONGLONG size) {
    CFileEntry* e = storage->fdAllocItem(&stream.File);
    e->SetFileSize(size, false);
    return e;
  }
  Stream stream;
  BYTE buffer[8192] = {};
};

TEST_F(ReadContext, OnlyReadsWithABufferWithin4GbAndTheFileAreServed) {
  struct Case {
    const char* name;
    LONGLONG offset;
    ULONG length;
    LONGLONG size;
    bool withBuffer;
    bool served;
    ULONG clipped;
    const char* text;
  };
  // The clipped case asks for 4500 to 5500 of a 5000 byte file and gets 5000 - 4500 = 500 bytes.
  // The 4 GB case lies inside its file, which is 0x100 bytes longer than the offset, so only the
  // size limit can refuse it.
  const Case cases[] = {
      {"inside", 100, 1000, 5000, true, true, 1000, ""},
      {"clipped at the end", 4500, 1000, 5000, true, true, 500, ""},
      {"at the end", 5000, 10, 5000, true, false, 0, "beyond end of file (file size=5000)"},
      {"4 GB", 0x100000000LL, 10, 0x100000100LL, true, false, 0, "Above 4GB files are not supported"},
      {"empty file", 0, 10, 0, true, false, 0, "Zero files are not supported"},
      {"zero length", 0, 0, 5000, true, false, 0, "Zero length Read"},
      {"no buffer", 0, 10, 5000, false, false, 0, "No buffer specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the traces of earlier cases, or the search for the refusal text could succeed on an
    // old line.
    debugger.Clear();
    PIRP irp = MakeRead(c.offset, c.length, c.withBuffer ? buffer : nullptr);
    CContextItem* ctx = CContextItem::Create(nullptr, irp, Entry(c.size));
    EXPECT_EQ(ctx->ExtractReadParams(), c.served);
    if (c.served) {
      EXPECT_EQ(ctx->ClippedLength(), c.clipped);
      EXPECT_EQ(ctx->ExpectedLength(), c.clipped);
      // The caller's own length is kept beside the clipped one: 1000 against 500 in the clipped
      // case.
      EXPECT_EQ(ctx->RequestedLength(), c.length);
      EXPECT_NE(ctx->Flags() & CI_PARAMS_EXTRACTED, 0u);
    } else {
      EXPECT_NE(debugger.All().find(c.text), std::string::npos) << debugger.All();
    }
    ctx->Release();
    IoFreeIrp(irp);
  }
}

TEST_F(ReadContext, TheFilePositionIsTheOffsetWhenTheRequestAsksForIt) {
  stream.File.CurrentByteOffset.QuadPart = 777;
  // The offset field carries a marker instead of a position, so 777 can only come from the file
  // object's CurrentByteOffset.
  PIRP irp = MakeRead(FILE_USE_FILE_POINTER_POSITION, 100, buffer);
  CContextItem* ctx = CContextItem::Create(nullptr, irp, Entry(5000));
  ASSERT_TRUE(ctx->ExtractReadParams());
  EXPECT_EQ(ctx->ReadOffset(), 777);
  ctx->Release();
  IoFreeIrp(irp);
}

TEST_F(ReadContext, ABufferThatIsNotThereIsNotLockedAndLeavesNoMdl) {
  // Address 0x10 lies in the unmapped first page, so locking it fails. The MDL built for the
  // attempt must be gone from the request afterwards, because pages that were never locked must
  // not be unlocked later.
  PIRP irp = MakeRead(0, 100, reinterpret_cast<PVOID>(0x10));
  CContextItem* ctx = CContextItem::Create(nullptr, irp, Entry(5000));
  EXPECT_FALSE(ctx->LockUserBuffer());
  EXPECT_EQ(irp->MdlAddress, nullptr);
  EXPECT_EQ(debugger.All(), "zvdrv: CContextItem:LockUserBuffer: Cannot lock MDL\n");

  irp->UserBuffer = buffer;
  EXPECT_TRUE(ctx->LockUserBuffer());
  ASSERT_NE(irp->MdlAddress, nullptr);
  EXPECT_NE(irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED, 0);
  // The locked MDL belongs to the request and outlives the context. This IRP is freed without
  // being completed, so the test unlocks the pages and frees the MDL itself, in that order.
  ctx->Release();
  MmUnlockPages(irp->MdlAddress);
  IoFreeMdl(irp->MdlAddress);
  IoFreeIrp(irp);
}

TEST_F(ReadContext, CacheBufferRangesShareOneArea) {
  struct Case {
    const char* name;
    bool requestedFirst;
    ULONGLONG requestedOffset;
    ULONG requestedLength;
    ULONGLONG deviceOffset;
    ULONG deviceLength;
    ULONGLONG fileSize;
    ULONGLONG base;
    ULONG requestedPosition, devicePosition, bufferLength, useful;
  };
  // The area starts at the lower of the two offsets and reaches the higher of the two ends. For a
  // request at 1000 for 600 bytes and a device range at 1024 for 512, the base is 1000, the device
  // data sits at 24 and ends at 536, and the length is 600. In the last case the device reads 512
  // bytes, but only the file's 300 are useful.
  const Case cases[] = {
      {"device range aligned below", true, 1100, 300, 1024, 512, 1 << 20, 1024, 76, 0, 512, 512},
      {"device range set first", false, 1100, 300, 1024, 512, 1 << 20, 1024, 76, 0, 512, 512},
      {"request starting below the device range", false, 1000, 600, 1024, 512, 1 << 20, 1000, 0, 24, 600, 512},
      {"device range past the file end", true, 0, 100, 0, 512, 300, 0, 0, 0, 512, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCacheBuffer b;
    b.Initialize();
    // The two ranges may be set in either order; the first two cases differ in nothing else and
    // expect the same layout.
    if (c.requestedFirst) b.SetRequestedRange(c.requestedOffset, c.requestedLength);
    b.SetDeviceRange(c.deviceOffset, c.deviceLength, c.fileSize);
    if (!c.requestedFirst) b.SetRequestedRange(c.requestedOffset, c.requestedLength);
    EXPECT_EQ(b.DeviceOffset(), c.base);
    EXPECT_EQ(b.RequestedPosition(), c.requestedPosition);
    EXPECT_EQ(b.DevicePosition(), c.devicePosition);
    EXPECT_EQ(b.BufferLength(), c.bufferLength);
    EXPECT_EQ(b.UsefulLength(), c.useful);
    EXPECT_EQ(b.DeviceFilePosition(), c.deviceOffset);
    ASSERT_TRUE(b.AllocateOwnBuffer());
    // Both pointers lie in one allocation, so their distance equals that of the file offsets. It
    // is negative when the request starts lower, 1000 - 1024 = -24, which is why the unsigned
    // offsets are cast first.
    EXPECT_EQ(b.RequestedBytes() - b.DeviceBytes(),
              static_cast<std::ptrdiff_t>(c.requestedOffset) - static_cast<std::ptrdiff_t>(c.deviceOffset));
    EXPECT_NE(b.DeviceMdl(), nullptr);
    b.Release();
    EXPECT_EQ(b.BufferLength(), 0u);
  }
}

TEST_F(ReadContext, ACacheFailureAtRaisedIrqlWithoutAWorkItemFailsTheRequestOnce) {
  zvnt::FakeLowerDevice disk(std::vector<BYTE>(8192, 1));
  SourceVolume source(disk.Device());
  CFileEntry* e = Entry(5000);
  *e->StartPageSlot(0) = 3;
  e->StoreCacheKey(0, 9, false);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{};
  // On completion this request fills iosb and signals the event, which is how the test sees its
  // outcome.
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, source.FilterDevice(), buffer, 100, &at, &done, &iosb);
  IoSetNextIrpStackLocation(irp);  // as the filter sees it
  IoGetCurrentIrpStackLocation(irp)->DeviceObject = source.FilterDevice();
  CContextItem* ctx = CContextItem::Create(&source, irp, e);
  ASSERT_TRUE(ctx->ExtractReadParams());
  // Armed only after the context is set up and limited to one pool tag, so that the failure falls
  // inside Complete.
  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("IoWk"));
  {
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    // The result is STATUS_PENDING even though the request has already been completed with an
    // error; the caller must not complete it again.
    EXPECT_EQ(ctx->Complete(STATUS_IO_DEVICE_ERROR, 0), STATUS_PENDING);
  }
  zvnt::ClearPoolFailure();
  EXPECT_EQ(KeReadStateEvent(&done), 1);
  // The caller sees the status of the failed fall-back, not the STATUS_IO_DEVICE_ERROR passed to
  // Complete, and nothing was forwarded to the source.
  EXPECT_EQ(iosb.Status, STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(source.Forwards.load(), 0);
  EXPECT_EQ(Count("Cannot pend PassThrough, have to return error STATUS_FILE_CORRUPT_ERROR"), 1);
  // There is no IoFreeIrp here: the I/O manager frees a synchronous request when it completes, so
  // another free would be a double one.
  ctx->Release();
}

}  // namespace
