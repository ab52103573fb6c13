// A read of a cached file split between the source volume (slow device, the head of the range) and a cache
// (fast device, the tail): the caller gets exactly the source's bytes, whether the devices complete at once or
// later from another thread, and when either part fails the whole read goes to the source volume once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "driver/tests/driver_fixture.h"
#include "driver/tests/read_harness.h"
#include "driver/open_files_storage.h"
#include "platform/nt/clock.h"
#include "platform/nt/fake_lower_device.h"

namespace {

using zv::test::CallerIo;
using zv::test::DriverFixture;
using zv::test::SourceVolume;
using zv::test::Stream;
using zvnt::FakeLowerDevice;

constexpr ULONG kFileSize = 300'000;
constexpr ULONGLONG kCacheBase = 1'048'576;  // where the file's copy starts in the cache file
constexpr ULONG kSector = 512;

std::vector<BYTE> SourceBytes() {
  std::vector<BYTE> v(kFileSize);
  // The product wraps at 32 bits on purpose. Neighbouring bytes differ irregularly, so data taken
  // from a wrong offset fails the comparison.
  for (ULONG i = 0; i < kFileSize; ++i) v[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
  return v;
}

std::vector<BYTE> CacheImage(const std::vector<BYTE>& file) {
  // The filler before the copy makes a read that forgets kCacheBase return 0xCC bytes instead of
  // file data.
  std::vector<BYTE> image(kCacheBase + file.size(), 0xCC);
  std::copy(file.begin(), file.end(), image.begin() + kCacheBase);
  return image;
}

ULONG RoundUp(ULONG n, ULONG to) { return (n + to - 1) / to * to; }

// The split read as the cache volume's reader performs it, over the read context.
class SplitReader {
 public:
  SplitReader(SourceVolume& source, PDEVICE_OBJECT cache, CFileEntry* entry, std::function<ULONG(ULONG)> split)
      : m_source(source), m_cache(cache), m_entry(entry), m_split(std::move(split)) {}

  NTSTATUS Read(PIRP irp) {
    // The context takes over one reference to the entry, so one is added here and the fixture's
    // own stays for TearDown.
    m_entry->AddRef();
    CContextItem* ctx = CContextItem::Create(&m_source, irp, m_entry);
    if (!ctx->ExtractReadParams() || !ctx->LockUserBuffer()) ADD_FAILURE() << "read not servable";
    const ULONG length = ctx->ClippedLength();
    const ULONGLONG position = kCacheBase + static_cast<ULONGLONG>(ctx->ReadOffset());
    // The share is rounded up to whole sectors. In the test 131,072 / 8 * 3 = 49,152, which is
    // already 96 sectors.
    const ULONG share = RoundUp(m_split(length), kSector);

    CCacheBuffer& buffer = ctx->Buffer();
    const ULONGLONG tail = position + share;
    // The cache device needs sector-aligned reads, so the read starts at the sector that holds the
    // tail. In the test the tail is at 1,107,728, the aligned start is 1,107,456 and the 272 bytes
    // between them are read but not requested.
    const ULONGLONG aligned = tail / kSector * kSector;
    buffer.SetRequestedRange(tail, length - share);
    // The length grows by the bytes read ahead of the tail and is rounded up: 81,920 + 272 =
    // 82,192 becomes 82,432, or 161 sectors. The last argument is the end of the file's copy, past
    // which bytes are not useful.
    buffer.SetDeviceRange(aligned, RoundUp(static_cast<ULONG>(length - share + (tail - aligned)), kSector),
                          kCacheBase + kFileSize);
    if (!buffer.AllocateOwnBuffer()) ADD_FAILURE() << "no buffer";
    ctx->SetExpectedLength(buffer.UsefulLength());
    // The share must be set before either request is sent, because SourceDone compares against it
    // and may run at once.
    if (share > 0) ctx->SetSourceShare(share);

    PIRP read = ctx->AllocateDriverRequest(m_cache->StackSize);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(read);
    next->MajorFunction = IRP_MJ_READ;
    next->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(buffer.DeviceFilePosition());
    next->Parameters.Read.Length = buffer.DeviceLength();
    read->MdlAddress = buffer.DeviceMdl();
    read->UserBuffer = buffer.DeviceBytes();
    read->Flags = IRP_NOCACHE | IRP_PAGING_IO;
    ctx->SetFlags(CI_REQUEST_HAS_MDL);
    IoSetCompletionRoutine(read, &CacheDone, ctx, TRUE, TRUE, TRUE);
    // The caller's request has to be marked before anything is sent: this method returns
    // STATUS_PENDING even when both devices complete inside IoCallDriver.
    ctx->MarkPending();
    // Each request in flight holds its own reference. Without it, a completion inside IoCallDriver
    // could free the context while this method still uses it.
    ctx->AddRef();
    IoCallDriver(m_cache, read);

    if (share > 0) {
      ctx->AddRef();
      // The caller's own request carries the head of the range. The copied location must by now
      // hold the share as its length, since the test expects the source to see 49,152 bytes and
      // not 131,072.
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, &SourceDone, ctx, TRUE, TRUE, TRUE);
      IoCallDriver(m_source.Lower(), irp);
    }
    // Drops the creator's reference. Both parts may already be done, so neither the context nor
    // the request may be touched after this.
    ctx->Release();
    return STATUS_PENDING;
  }

 private:
  static NTSTATUS CacheDone(PDEVICE_OBJECT, PIRP read, PVOID context) {
    auto* ctx = static_cast<CContextItem*>(context);
    ULONG bytes = NT_SUCCESS(read->IoStatus.Status) ? static_cast<ULONG>(read->IoStatus.Information) : 0;
    read->MdlAddress = nullptr;  // the buffer's
    ctx->Complete(read->IoStatus.Status, bytes);
    ctx->Release();
    // Stops the I/O manager from going on with a request that the driver allocated itself and
    // whose context still has charge of it.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  static NTSTATUS SourceDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* ctx = static_cast<CContextItem*>(context);
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    ULONG bytes = NT_SUCCESS(irp->IoStatus.Status) ? static_cast<ULONG>(irp->IoStatus.Information) : 0;
    // A short success counts as a failure, since it would leave a hole in the caller's buffer:
    // 1,000 bytes of 49,152 give the mismatch status. A failed read has bytes set to 0 and reports
    // the mismatch too.
    ctx->Complete(bytes < ctx->SourceShare() ? STATUS_INFO_LENGTH_MISMATCH : irp->IoStatus.Status, 0);
    ctx->Release();
    // The caller's request must not finish here, because the cache part may still be running or
    // the whole read may have to be sent again.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  SourceVolume& m_source;
  PDEVICE_OBJECT m_cache;
  CFileEntry* m_entry;
  std::function<ULONG(ULONG)> m_split;
};

enum class Fault { None, CacheFails, SourceShort };

struct Case {
  const char* name;
  FakeLowerDevice::Completion completion;
  Fault fault;
};

class SplitRead : public DriverFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
    entry = storage->fdAllocItem(&stream.File);
    entry->SetIdentity(0x1234, 5, 6, kFileSize, 7, 1);
    *entry->StartPageSlot(0) = static_cast<LONG>(kCacheBase / 4096);
    entry->StoreCacheKey(0, 0xC0FFEE, false);
    // For a synchronous file object the current byte offset is kept up to date after a read, which
    // the test checks.
    stream.File.Flags |= FO_SYNCHRONOUS_IO;
  }
  void TearDown() override {
    // The entry's memory comes from the storage, so its last reference must go before the storage
    // does.
    entry->ReleaseRef();
    COpenFilesStorage::Destroy(storage);
    DriverFixture::TearDown();
  }
  // Moves the clock and lets work items run until the caller's request is finished; bounded.
  void Finish(CallerIo& io) {
    // At most 50 steps of 10 ms, so a request that never completes fails the test after 500 ms of
    // fake time instead of hanging it.
    for (int step = 0; step < 50 && !io.Finished(); ++step) {
      clock.AdvanceMs(10);
      // A repeated read may be sent from a work item. Waiting here gets it to the device, so that
      // the next clock step can complete it.
      ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    }
    ASSERT_TRUE(io.Finished());
  }

  // The clock is declared before the object that installs it, so it is destroyed after it.
  zvnt::FakeClock clock{10'000'000};
  zvnt::ScopedClock installed{clock};
  std::vector<BYTE> file = SourceBytes();
  Stream stream{kFileSize};
  COpenFilesStorage* storage = nullptr;
  CFileEntry* entry = nullptr;
};

TEST_P(SplitRead, TheCallerGetsExactlyTheSourceBytes) {
  const Case& c = GetParam();
  FakeLowerDevice slow(file), fast(CacheImage(file));
  for (FakeLowerDevice* d : {&slow, &fast}) d->SetCompletion(c.completion);
  slow.SetTiming(8 * zvnt::kUnitsPerMs, 50'000'000);
  fast.SetTiming(zvnt::kUnitsPerMs / 10, 400'000'000);
  // Only the first request of a device is spoiled, so the whole read sent to the source afterwards
  // can succeed.
  if (c.fault == Fault::CacheFails) fast.InjectResult(1, STATUS_IO_DEVICE_ERROR, 0);
  if (c.fault == Fault::SourceShort) slow.InjectResult(1, STATUS_SUCCESS, 1000);

  SourceVolume source(slow.Device());
  // Stands in for the load estimator's split of the two devices: the slow source takes 3/8.
  SplitReader reader(source, fast.Device(), entry, [](ULONG length) { return length / 8 * 3; });
  source.OnRead = [&](PIRP irp) { return reader.Read(irp); };

  // 10,000 is 272 bytes past a sector boundary, which makes the cache read start before the
  // requested tail.
  const LONGLONG offset = 10'000;
  const ULONG length = 131'072;
  CallerIo io(IRP_MJ_READ, source.FilterDevice(), &stream.File, offset, std::vector<BYTE>(length, 0));
  EXPECT_EQ(io.Returned, STATUS_PENDING);
  Finish(io);

  EXPECT_EQ(io.Iosb.Status, STATUS_SUCCESS);
  ASSERT_EQ(io.Iosb.Information, length);
  EXPECT_TRUE(std::equal(io.Buffer.begin(), io.Buffer.end(), file.begin() + offset));

  const ULONG share = RoundUp(length / 8 * 3, kSector);
  auto sourceReads = slow.Requests();
  ASSERT_GE(sourceReads.size(), 1u);
  EXPECT_EQ(sourceReads[0].Offset, offset);
  EXPECT_EQ(sourceReads[0].Length, share);
  EXPECT_EQ(fast.Requests().size(), 1u);
  if (c.fault == Fault::None) {
    EXPECT_EQ(sourceReads.size(), 1u);
    // The head goes straight to the lower device, so a forward would mean that the fallback had
    // run.
    EXPECT_EQ(source.Forwards.load(), 0);
    EXPECT_EQ(source.CacheReads.load(), 1);
    // The whole read is counted as a cache read, although the cache device supplied only the
    // 81,920 bytes of the tail.
    EXPECT_EQ(source.CacheBytes.load(), length);
    EXPECT_EQ(stream.File.CurrentByteOffset.QuadPart, offset + length);
    EXPECT_NE(stream.File.Flags & FO_FILE_FAST_IO_READ, 0u);
  } else {
    // Once, whole, from the source volume.
    ASSERT_EQ(sourceReads.size(), 2u);
    EXPECT_EQ(sourceReads[1].Offset, offset);
    EXPECT_EQ(sourceReads[1].Length, length);
    // The fallback goes through ForwardWithContext, and once only, even though both parts report
    // their end to the context.
    EXPECT_EQ(source.Forwards.load(), 1);
    EXPECT_EQ(source.CacheReads.load(), 0);
  }
  // Asynchronous completions arrive at a raised level, where the fallback cannot be sent at once
  // and is put off.
  if (c.completion == FakeLowerDevice::Completion::Asynchronous && c.fault != Fault::None) {
    EXPECT_EQ(Count("CContextItem:Complete: Pending PassThrough due to high IRQL"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Completions, SplitRead,
    ::testing::Values(Case{"synchronous", FakeLowerDevice::Completion::Synchronous, Fault::None},
                      Case{"asynchronous", FakeLowerDevice::Completion::Asynchronous, Fault::None},
                      Case{"synchronous_cache_fails", FakeLowerDevice::Completion::Synchronous, Fault::CacheFails},
                      Case{"asynchronous_cache_fails", FakeLowerDevice::Completion::Asynchronous, Fault::CacheFails},
                      Case{"synchronous_source_short", FakeLowerDevice::Completion::Synchronous, Fault::SourceShort},
                      Case{"asynchronous_source_short", FakeLowerDevice::Completion::Asynchronous,
                           Fault::SourceShort}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
