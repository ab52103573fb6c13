// User-mode reads and writes of a cache file through the filter: a scrambled file reads plain, a plain file is
// untouched (its header shown without the scramble flag), a header written with the flag scrambles the file
// from then on, and without a table nothing scrambled goes through.
#include <gtest/gtest.h>

#include <cstring>

#include "common/cache_file_format.h"
#include "driver/open_files_storage.h"
#include "driver/scramble_table.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/read_harness.h"
#include "platform/nt/fake_lower_device.h"

namespace {

using zv::test::CallerIo;
using zv::test::DriverFixture;
using zv::test::SourceVolume;
using zv::test::Stream;
using zvnt::FakeLowerDevice;

constexpr ULONG kFileSize = 16384;

std::vector<BYTE> PlainImage(bool scrambleFlag) {
  std::vector<BYTE> image(kFileSize);
  for (ULONG i = 0; i < kFileSize; ++i) image[i] = static_cast<BYTE>(i * 31 + 7);
  zv::CacheFileHeader header{};
  header.Version = zv::CACHE_FILE_VERSION;
  header.FileSize = kFileSize;
  header.PageSize = 4096;
  header.Flags = zv::CF_SORTED | (scrambleFlag ? zv::CF_ENCRYPTED : 0);
  std::memcpy(header.Signature, zv::CACHE_FILE_SIGNATURE, 4);
  std::memcpy(image.data(), &header, sizeof header);
  return image;
}

// Works on its own copy and scrambles from file position 0, so any slice of the result is what the
// disk should hold at that offset. The table must be built before this is called.
std::vector<BYTE> Scrambled(std::vector<BYTE> image) {
  ScrambleBytes(image.data(), static_cast<ULONG>(image.size()), 0);
  return image;
}

// Copies the header out, so the bytes need no particular alignment.
ULONG FlagsOf(const std::vector<BYTE>& bytes) {
  zv::CacheFileHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  return header.Flags;
}

// The tests share one file entry whose FE_SCRAMBLED state carries the decision from one request to
// the next. Attach routes a source volume's reads and writes through Start, which prepares them
// and sends them to the disk; ReadDone and WriteDone finish the work on the way back.
class CacheFileSwitch : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    // Comes before any test body, because the tests call Scrambled to make their disk contents.
    BuildScrambleTable(1007, 20);
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
    entry = storage->fdAllocItem(&stream.File);
    entry->SetFileSize(kFileSize, false);
    entry->SetState(FE_CACHE_FILE);
  }
  void TearDown() override {
    // The entry goes back before the storage that allocated it is destroyed.
    entry->ReleaseRef();
    COpenFilesStorage::Destroy(storage);
    ResetScrambleTable();
    DriverFixture::TearDown();
  }

  // The volume filter's handling of the cache file, over the read context's switch.
  void Attach(SourceVolume& source) {
    // The handlers hold the volume by reference, so it must outlive every request. The tests keep
    // it on the stack and expect each request to be finished before they go on.
    source.OnRead = [this, &source](PIRP irp) { return Start(source, irp, true); };
    source.OnWrite = [this, &source](PIRP irp) { return Start(source, irp, false); };
  }
  // Prepares the request in a context, then either completes it here with the error or passes it
  // down with a completion routine. The context is released once on either way: here on refusal,
  // otherwise in ReadDone or WriteDone.
  NTSTATUS Start(SourceVolume& source, PIRP irp, bool read) {
    // Taken for the context; nothing here drops it directly, the code only releases the context.
    entry->AddRef();
    CContextItem* ctx = CContextItem::Create(&source, irp, entry);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Read and Write parameters have the same layout in the stack location, so this offset is
    // right for writes too.
    const ULONGLONG offset = static_cast<ULONGLONG>(stack->Parameters.Read.ByteOffset.QuadPart);
    NTSTATUS status = STATUS_SUCCESS;
    if (read) {
      if (!ctx->LockUserBuffer()) ADD_FAILURE() << "lock";
      status = ctx->PrepareOrgBufferedRead(offset, stack->Parameters.Read.Length);
    } else {
      status = ctx->PrepareOrgBufferedWrite(offset, stack->Parameters.Write.Length);
    }
    if (!NT_SUCCESS(status)) {
      // The request may be gone once it is completed, so the context is released first and the
      // status is returned from the local variable.
      ctx->Release();
      irp->IoStatus.Status = status;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    // The location is copied, not skipped, because the completion routine needs a stack location
    // of its own below this one.
    IoCopyCurrentIrpStackLocationToNext(irp);
    // Called on success, error and cancel alike, otherwise a failed request would leave its
    // context unreleased.
    IoSetCompletionRoutine(irp, read ? &ReadDone : &WriteDone, ctx, TRUE, TRUE, TRUE);
    return IoCallDriver(source.Lower(), irp);
  }
  static NTSTATUS ReadDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* ctx = static_cast<CContextItem*>(context);
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    // A failed read passes on zero bytes, so the context does not treat a buffer the disk never
    // filled as file data.
    ULONG bytes = NT_SUCCESS(irp->IoStatus.Status) ? static_cast<ULONG>(irp->IoStatus.Information) : 0;
    // When the context cannot finish the data, the caller is told that no bytes arrived.
    if (!ctx->CompleteOrgBufferedRead(bytes)) irp->IoStatus.Information = 0;
    ctx->Release();
    return STATUS_SUCCESS;
  }
  static NTSTATUS WriteDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* ctx = static_cast<CContextItem*>(context);
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    // Runs whatever the status, since the preparation has to be wound up after a failed write as
    // well.
    ctx->CompleteOrgBufferedWrite();
    ctx->Release();
    return STATUS_SUCCESS;
  }
  std::vector<BYTE> Read(SourceVolume& source, LONGLONG offset, ULONG length, NTSTATUS expected = STATUS_SUCCESS) {
    CallerIo io(IRP_MJ_READ, source.FilterDevice(), &stream.File, offset, std::vector<BYTE>(length, 0));
    EXPECT_TRUE(io.Finished());
    EXPECT_EQ(io.Iosb.Status, expected);
    // Cuts the buffer to the bytes reported, so a short or refused read shows in the length of the
    // result.
    io.Buffer.resize(io.Iosb.Information);
    return io.Buffer;
  }
  void Write(SourceVolume& source, LONGLONG offset, std::vector<BYTE> bytes) {
    CallerIo io(IRP_MJ_WRITE, source.FilterDevice(), &stream.File, offset, std::move(bytes));
    EXPECT_TRUE(io.Finished());
    EXPECT_EQ(io.Iosb.Status, STATUS_SUCCESS);
  }
  // The range at + n must lie within the vector; nothing checks it.
  static std::vector<BYTE> Slice(const std::vector<BYTE>& v, size_t at, size_t n) {
    return std::vector<BYTE>(v.begin() + at, v.begin() + at + n);
  }

  COpenFilesStorage* storage = nullptr;
  CFileEntry* entry = nullptr;
  Stream stream{kFileSize};
};

TEST_F(CacheFileSwitch, AScrambledFileReadsPlainFromTheHeaderOn) {
  const std::vector<BYTE> plain = PlainImage(true);
  FakeLowerDevice disk(Scrambled(plain));
  SourceVolume source(disk.Device());
  Attach(source);

  // The header has to be read first: it sets the state that the later reads, which do not see byte
  // 0, depend on.
  EXPECT_EQ(Read(source, 0, 4096), Slice(plain, 0, 4096));
  EXPECT_TRUE(entry->HasState(FE_SCRAMBLED));
  EXPECT_EQ(Count("CContextItem:CompleteOrgBufferedRead: Switch to scrambled data"), 1);
  // Starts at 8702, two bytes before a 512-byte boundary, and ends inside another sector, so the
  // data must be unscrambled by file position and not from a sector's start.
  EXPECT_EQ(Read(source, 8192 + 510, 1000), Slice(plain, 8192 + 510, 1000));
  EXPECT_EQ(Read(source, kFileSize - 100, 4096), Slice(plain, kFileSize - 100, 100));  // short at the end
}

TEST_F(CacheFileSwitch, APlainFileIsUntouchedAndItsHeaderShownWithoutTheScrambleFlag) {
  for (bool flagInHeader : {false, true}) {
    SCOPED_TRACE(flagInHeader ? "plain file whose header carries the flag" : "plain file");
    const std::vector<BYTE> stored = PlainImage(flagInHeader);
    FakeLowerDevice disk(stored);
    SourceVolume source(disk.Device());
    Attach(source);
    entry->SetState(FE_SCRAMBLED);  // whatever was thought before, byte 0 decides

    std::vector<BYTE> head = Read(source, 0, 4096);
    EXPECT_FALSE(entry->HasState(FE_SCRAMBLED));
    // In the second case the disk holds CF_SORTED with CF_ENCRYPTED, and the reader must see
    // CF_SORTED alone.
    EXPECT_EQ(FlagsOf(head), zv::CF_SORTED);
    // The header can differ from the disk in its flags, so the byte comparison begins after it.
    EXPECT_EQ(Slice(head, 132, 4096 - 132), Slice(stored, 132, 4096 - 132));
    EXPECT_EQ(Read(source, 4096, 8192), Slice(stored, 4096, 8192));
  }
}

TEST_F(CacheFileSwitch, AHeaderWrittenWithTheScrambleFlagScramblesThatWriteAndEveryLaterOne) {
  FakeLowerDevice disk(PlainImage(false));
  SourceVolume source(disk.Device());
  Attach(source);
  std::vector<BYTE> plain = PlainImage(true);
  Write(source, 0, Slice(plain, 0, 4096));
  EXPECT_TRUE(entry->HasState(FE_SCRAMBLED));
  std::vector<BYTE> page(4096, 0x3C);
  // `plain` follows each write, so it stays the model of what a reader should see.
  std::copy(page.begin(), page.end(), plain.begin() + 8192);
  Write(source, 8192, page);

  std::vector<BYTE> stored = disk.Data();
  // Scrambling the whole model from position 0 shows that the write at 8192 was scrambled for its
  // own place in the file. Pages not written since the switch are still plain on the disk and are
  // not compared.
  std::vector<BYTE> expected = Scrambled(plain);
  EXPECT_EQ(Slice(stored, 0, 4096), Slice(expected, 0, 4096));
  EXPECT_EQ(Slice(stored, 8192, 4096), Slice(expected, 8192, 4096));
  EXPECT_EQ(Read(source, 0, 4096), Slice(plain, 0, 4096));  // and it reads back plain
  EXPECT_EQ(Read(source, 8192, 4096), Slice(plain, 8192, 4096));
}

TEST_F(CacheFileSwitch, WithoutATableNothingScrambledGoesThrough) {
  FakeLowerDevice disk(Scrambled(PlainImage(true)));
  SourceVolume source(disk.Device());
  Attach(source);
  // Only now, because Scrambled above still needed the table.
  ResetScrambleTable();
  Read(source, 0, 4096, STATUS_DEVICE_NOT_READY);
  // A write at 4096 carries no header to decide by, so the state is set by hand.
  entry->SetState(FE_SCRAMBLED);
  CallerIo write(IRP_MJ_WRITE, source.FilterDevice(), &stream.File, 4096, std::vector<BYTE>(512, 1));
  EXPECT_EQ(write.Iosb.Status, STATUS_DEVICE_NOT_READY);
  // Both requests were refused before anything was sent down.
  EXPECT_TRUE(disk.Requests().empty());
}

}  // namespace
