// Reads and writes on a hostfs volume: the file position, asynchronous completion, the alignment rules of
// unbuffered transfers, paging reads, which reads are offered to fast I/O first, injected faults and removed
// media.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/nt/dispatcher.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/file_requests.h"
#include "platform/nt/hostfs/tests/hostfs_fixture.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/work_item.h"

namespace zvtest {
namespace {

const std::u16string kFile = std::u16string(kVolumeA) + u"\\data.bin";

// The pattern repeats every 23 bytes, which divides no power of two, so data from a wrong sector
// or page shows up. Offset 0 holds 'a', while offset 4096 holds 'c', since 4096 % 23 is 2.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

struct AlignedBuffer {
  // aligned_alloc is given a size that is a multiple of the alignment, so size should be one of
  // 4096. The additional page leaves room for a test that shifts the start by a byte.
  explicit AlignedBuffer(size_t size) : data(static_cast<char*>(std::aligned_alloc(4096, size + 4096))) {}
  ~AlignedBuffer() { std::free(data); }
  char* data;
};

// A negative offset passes no offset at all, which makes the transfer use the file position. The
// status block lives in this frame, so the handle has to be a synchronous one: a read still
// pending at return would complete into a dead block.
NTSTATUS Read(HANDLE h, void* buffer, ULONG length, LONGLONG offset, ULONG_PTR* moved) {
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  NTSTATUS status = ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buffer, length, offset < 0 ? nullptr : &at, nullptr);
  *moved = iosb.Information;
  return status;
}

// This follows the same rules as Read: a negative offset means the file position, and the handle
// has to be synchronous. The cast is there because ZwWriteFile takes a non-const buffer.
NTSTATUS Write(HANDLE h, const void* buffer, ULONG length, LONGLONG offset, ULONG_PTR* moved) {
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  NTSTATUS status =
      ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, const_cast<void*>(buffer), length, offset < 0 ? nullptr : &at, nullptr);
  *moved = iosb.Information;
  return status;
}

TEST_F(HostFs, SynchronousTransfersMoveTheBytesAndTheFilePosition) {
  HANDLE h = MustOpen(kFile, GENERIC_READ | GENERIC_WRITE, FILE_CREATE);
  ULONG_PTR moved = 0;
  // The first write covers bytes 0 to 5 and leaves the position at 6, where the second puts
  // "world".
  EXPECT_EQ(Write(h, "hello ", 6, -1, &moved), STATUS_SUCCESS);
  EXPECT_EQ(Write(h, "world", 5, -1, &moved), STATUS_SUCCESS);  // at the position the first one left
  EXPECT_EQ(ReadHostFile(*dirA / "data.bin"), "hello world");

  char buffer[32] = {};
  // An explicit offset moves the position too: reading from 6 asks for 32 bytes, gets 5 and leaves
  // the position at 11, the end of the file.
  EXPECT_EQ(Read(h, buffer, sizeof(buffer), 6, &moved), STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer, moved), "world");
  EXPECT_EQ(Read(h, buffer, sizeof(buffer), -1, &moved), STATUS_END_OF_FILE);  // the position is at the end now
  EXPECT_EQ(moved, 0u);

  // The first handle is still open for writing, so this open has to share write access to be
  // granted.
  HANDLE readOnly = MustOpen(kFile, GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT,
                             FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(Write(readOnly, "x", 1, 0, &moved), STATUS_ACCESS_DENIED);
}

// The status starts as STATUS_PENDING, so a routine that never ran cannot look like one that saw
// success.
struct ApcRecord {
  int calls = 0;
  NTSTATUS status = STATUS_PENDING;
};
void RecordApc(PVOID context, PIO_STATUS_BLOCK iosb, ULONG) {
  auto* record = static_cast<ApcRecord*>(context);
  ++record->calls;
  record->status = iosb->Status;
}

TEST_F(HostFs, TransfersOnAnAsynchronousFileCompleteLaterFromAWorker) {
  WriteHostFile(*dirA / "data.bin", Pattern(10000));
  // Options of 0 leave out the synchronous flags, which is what makes the file asynchronous.
  HANDLE h = MustOpen(kFile, GENERIC_READ | GENERIC_WRITE, FILE_OPEN, 0);
  PFILE_OBJECT file = FileOf(h);
  std::string buffer(4000, '\0');
  IO_STATUS_BLOCK iosb{};
  ApcRecord apc;
  LARGE_INTEGER at;
  at.QuadPart = 5000;
  // The event is cleared before the read starts, so the wait below cannot be satisfied by an
  // earlier signal. The read passes no event of its own, so its completion signals the one in the
  // file object.
  KeClearEvent(&file->Event);
  EXPECT_EQ(ZwReadFile(h, nullptr, &RecordApc, &apc, &iosb, buffer.data(), 4000, &at, nullptr), STATUS_PENDING);
  LARGE_INTEGER timeout;
  // A negative timeout is relative and counts units of 100 ns: 10 * 1000 * 10000 is 100,000,000
  // units.
  timeout.QuadPart = -10 * 1000 * 10000LL;  // 10 s
  ASSERT_EQ(KeWaitForSingleObject(&file->Event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  // The results are looked at only once the workers are idle, so that none is still busy with the
  // status block or the APC when they are checked.
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 4000u);
  EXPECT_EQ(buffer, Pattern(10000).substr(5000, 4000));
  EXPECT_EQ(apc.calls, 1);
  EXPECT_EQ(apc.status, STATUS_SUCCESS);

  // An asynchronous file has no position to use.
  EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buffer.data(), 10, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  ObDereferenceObject(file);
}

TEST_F(HostFs, UnbufferedTransfersMustBeSectorAligned) {
  WriteHostFile(*dirA / "data.bin", Pattern(8192));
  HANDLE h = MustOpen(kFile, GENERIC_READ | GENERIC_WRITE, FILE_OPEN,
                      FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING);
  PDEVICE_OBJECT volume = VolumeDevice(kVolumeA);
  // The sector size is taken from the volume's device, so the cases follow whatever it reports.
  const ULONG sector = volume->SectorSize;
  AlignedBuffer aligned(8192);
  struct Case {
    LONGLONG offset;
    ULONG length;
    size_t bufferShift;
    NTSTATUS status;
  };
  // Each refused case breaks just one of the three rules, for offset, length and buffer address,
  // so a check that is missing cannot hide behind another.
  const Case cases[] = {
      {0, sector, 0, STATUS_SUCCESS},
      {sector, 2 * sector, 0, STATUS_SUCCESS},
      {1, sector, 0, STATUS_INVALID_PARAMETER},
      {0, sector - 1, 0, STATUS_INVALID_PARAMETER},
      {0, sector, 1, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length << " shift " << c.bufferShift);
    ULONG_PTR moved = 0;
    EXPECT_EQ(Read(h, aligned.data + c.bufferShift, c.length, c.offset, &moved), c.status);
    if (NT_SUCCESS(c.status)) {
      // The buffer is compared without the shift because the cases that succeed have a shift of 0.
      EXPECT_EQ(std::string(aligned.data, moved), Pattern(8192).substr(c.offset, c.length));
    }
    // A write that succeeds puts back the bytes just read, so the file still holds the pattern for
    // the next case. The refused ones must fail exactly as the read did.
    EXPECT_EQ(Write(h, aligned.data + c.bufferShift, c.length, c.offset, &moved), c.status);
  }
  // A read that reaches over the end of the file stops there.
  ULONG_PTR moved = 0;
  // The file is shortened on the host while the handle stays open, to 8092 bytes, which is no
  // multiple of the sector size. The request itself remains aligned, so it is accepted and comes
  // back short.
  ASSERT_EQ(::truncate((*dirA / "data.bin").c_str(), 8192 - 100), 0);
  EXPECT_EQ(Read(h, aligned.data, 8192, 0, &moved), STATUS_SUCCESS);
  EXPECT_EQ(moved, 8192u - 100);
}

TEST_F(HostFs, PagingReadsArriveAsPacketsWithTheFileObject) {
  WriteHostFile(*dirA / "data.bin", Pattern(4096 * 3));
  HANDLE h = MustOpen(kFile, GENERIC_READ);
  PFILE_OBJECT file = FileOf(h);
  AlignedBuffer buffer(4096);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at;
  at.QuadPart = 4096;
  // The packet goes to the top of the device stack, so it passes through whatever is attached
  // above the file system.
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
  // A packet built this way is freed by the I/O manager when it completes, so it is neither
  // touched nor freed after IoCallDriver. Its outcome is read from iosb.
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, top, buffer.data, 4096, &at, &done, &iosb);
  ASSERT_NE(irp, nullptr);
  // The flags and the file object have to be in place before the packet is sent. The next stack
  // location is the one the called driver sees, and the builder does not fill in its FileObject.
  irp->Flags |= IRP_PAGING_IO | IRP_NOCACHE;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  // Only a pending packet needs the wait; otherwise iosb is already filled in. The event, iosb and
  // buffer are locals, so the function must not go on before completion.
  if (IoCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer.data, iosb.Information), Pattern(4096 * 3).substr(4096, 4096));
  EXPECT_EQ(file->CurrentByteOffset.QuadPart, 0);  // paging I/O leaves the position alone
  ObDereferenceObject(file);
}

TEST_F(HostFs, InjectedErrorsAndShortTransfersReachTheCaller) {
  WriteHostFile(*dirA / "data.bin", Pattern(4096));
  HANDLE h = MustOpen(kFile, GENERIC_READ | GENERIC_WRITE, FILE_OPEN);
  char buffer[1024];
  ULONG_PTR moved = 0;
  // The 2 makes the second read fail. The fault is used up by that, as the third read shows by
  // succeeding.
  ASSERT_EQ(zvnt::hostfs::InjectFault(kVolumeA, zvnt::hostfs::FaultOp::Read, 2, STATUS_IO_DEVICE_ERROR, 0), STATUS_SUCCESS);
  EXPECT_EQ(Read(h, buffer, 1024, 0, &moved), STATUS_SUCCESS);
  EXPECT_EQ(Read(h, buffer, 1024, 0, &moved), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(Read(h, buffer, 1024, 0, &moved), STATUS_SUCCESS);

  // A fault with STATUS_SUCCESS and a byte count shortens the transfer instead of failing it: 100
  // of the 1024 bytes arrive.
  ASSERT_EQ(zvnt::hostfs::InjectFault(kVolumeA, zvnt::hostfs::FaultOp::Read, 1, STATUS_SUCCESS, 100), STATUS_SUCCESS);
  EXPECT_EQ(Read(h, buffer, 1024, 0, &moved), STATUS_SUCCESS);
  EXPECT_EQ(moved, 100u);

  ASSERT_EQ(zvnt::hostfs::InjectFault(kVolumeA, zvnt::hostfs::FaultOp::Write, 1, STATUS_SUCCESS, 3), STATUS_SUCCESS);
  EXPECT_EQ(Write(h, "XXXXXX", 6, 0, &moved), STATUS_SUCCESS);
  EXPECT_EQ(moved, 3u);
  // Three of the six bytes were written, so the file starts "XXXdef": the pattern's "def" is still
  // behind them.
  EXPECT_EQ(ReadHostFile(*dirA / "data.bin").substr(0, 6), "XXX" + Pattern(6).substr(3));

  // With an error status and a count of 0 nothing reaches the file, so the "XXX" of the write
  // before is still there.
  ASSERT_EQ(zvnt::hostfs::InjectFault(kVolumeA, zvnt::hostfs::FaultOp::Write, 1, STATUS_DISK_FULL, 0), STATUS_SUCCESS);
  EXPECT_EQ(Write(h, "YYYYYY", 6, 0, &moved), STATUS_DISK_FULL);
  EXPECT_EQ(ReadHostFile(*dirA / "data.bin").substr(0, 3), "XXX");
  // Faults belong to their volume.
  ASSERT_EQ(zvnt::hostfs::InjectFault(kVolumeB, zvnt::hostfs::FaultOp::Read, 1, STATUS_IO_DEVICE_ERROR, 0), STATUS_SUCCESS);
  EXPECT_EQ(Read(h, buffer, 10, 0, &moved), STATUS_SUCCESS);
  // No read on this volume has used up its fault, so it is removed before it can hit a later
  // request.
  EXPECT_EQ(zvnt::hostfs::ClearFaults(kVolumeB), STATUS_SUCCESS);
}

TEST_F(HostFs, RemovedMediaFailsEveryRequestUntilItIsBack) {
  WriteHostFile(*dirB / "data.bin", "removable");
  const std::u16string name = std::u16string(kVolumeB) + u"\\data.bin";
  HANDLE h = MustOpen(name, GENERIC_READ);
  PFILE_OBJECT file = FileOf(h);
  // The mounted flag is followed on the volume parameter block and the verify flag on this device.
  // Both have to change with the media and change back.
  PDEVICE_OBJECT real = file->DeviceObject;
  EXPECT_TRUE(file->Vpb->Flags & VPB_MOUNTED);

  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kVolumeB, false), STATUS_SUCCESS);
  EXPECT_FALSE(file->Vpb->Flags & VPB_MOUNTED);
  EXPECT_TRUE(real->Flags & DO_VERIFY_VOLUME);
  char buffer[16];
  ULONG_PTR moved = 0;
  // Everything has to give the same answer while the media is out: a read and a query on the
  // handle opened before, and a new open by name.
  EXPECT_EQ(Read(h, buffer, sizeof(buffer), 0, &moved), STATUS_NO_MEDIA_IN_DEVICE);
  FILE_STANDARD_INFORMATION standard{};
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &standard, sizeof(standard), FileStandardInformation),
            STATUS_NO_MEDIA_IN_DEVICE);
  EXPECT_EQ(Open(name, GENERIC_READ).status, STATUS_NO_MEDIA_IN_DEVICE);

  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kVolumeB, true), STATUS_SUCCESS);
  EXPECT_TRUE(file->Vpb->Flags & VPB_MOUNTED);
  EXPECT_FALSE(real->Flags & DO_VERIFY_VOLUME);
  // The old handle works again without being reopened once the media is back.
  EXPECT_EQ(Read(h, buffer, sizeof(buffer), 0, &moved), STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer, moved), "removable");
  ObDereferenceObject(file);
}

// A fast-I/O read entry on the file system's driver that serves with a mark of its own (so the caller's bytes
// tell which path answered) or declines, and counts its calls.
struct FastReadEntry {
  // The dispatch table takes a plain function pointer, so the entry has no object to keep state
  // in. Both values are static and have to be set again for each case.
  static inline int calls = 0;
  static inline bool serve = false;
  static BOOLEAN Read(PFILE_OBJECT, PLARGE_INTEGER, ULONG length, BOOLEAN wait, ULONG, PVOID buffer,
                      PIO_STATUS_BLOCK status, PDEVICE_OBJECT) {
    ++calls;
    EXPECT_TRUE(wait);
    // Declining leaves the buffer and the status block untouched, and the caller then has to send
    // a packet for the same read.
    if (!serve) return FALSE;
    // The pattern uses only 'a' to 'w', so an 'F' can have come from nowhere but here.
    std::memset(buffer, 'F', length);
    status->Status = STATUS_SUCCESS;
    status->Information = length;
    return TRUE;
  }
};

TEST_F(HostFs, BufferedReadsOfACachedFileAreOfferedToFastIoFirstAndOthersNever) {
  const std::string bytes = Pattern(4096 * 3);
  WriteHostFile(*dirA / "data.bin", bytes);
  enum class Kind { ZwRead, PagingRead };
  const struct {
    const char* name;
    ULONG options;
    Kind kind;
    bool serve;
    // The last two cases set serve although they expect no call. If the entry were asked after
    // all, both the count and the bytes would give it away.
    int calls;
  } cases[] = {
      {"buffered, served fast", FILE_SYNCHRONOUS_IO_NONALERT, Kind::ZwRead, true, 1},
      {"buffered, declined: the packet brings the file's bytes", FILE_SYNCHRONOUS_IO_NONALERT, Kind::ZwRead, false, 1},
      {"unbuffered", FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING, Kind::ZwRead, true, 0},
      {"paging", FILE_SYNCHRONOUS_IO_NONALERT, Kind::PagingRead, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = MustOpen(kFile, GENERIC_READ, FILE_OPEN, c.options, FILE_SHARE_READ);
    PFILE_OBJECT file = FileOf(h);
    PDRIVER_OBJECT fileSystem = IoGetRelatedDeviceObject(file)->DriverObject;
    // The table is a local of this pass through the loop, so the driver may point at it only until
    // the old pointer is put back below.
    FAST_IO_DISPATCH table{};
    // The size tells callers which entries the table has, so it has to be set for FastIoRead to
    // count as present.
    table.SizeOfFastIoDispatch = sizeof table;
    table.FastIoRead = &FastReadEntry::Read;
    FAST_IO_DISPATCH* before = fileSystem->FastIoDispatch;
    fileSystem->FastIoDispatch = &table;
    FastReadEntry::calls = 0;
    FastReadEntry::serve = c.serve;

    AlignedBuffer buffer(4096);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = 4096;
    if (c.kind == Kind::ZwRead) {
      EXPECT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, buffer.data, 4096, &at, nullptr), STATUS_SUCCESS);
    } else {
      // A paging read takes its buffer as an MDL. It describes the same 4096 bytes that the other
      // branch passes by address, so the checks below serve both.
      PMDL mdl = IoAllocateMdl(buffer.data, 4096, FALSE, FALSE, nullptr);
      ASSERT_NE(mdl, nullptr);
      MmBuildMdlForNonPagedPool(mdl);
      EXPECT_EQ(IoPageRead(file, mdl, &at, nullptr, &iosb), STATUS_SUCCESS);
      IoFreeMdl(mdl);
    }
    // The driver gets its own table back before the results are checked and before the handle is
    // closed.
    fileSystem->FastIoDispatch = before;
    EXPECT_EQ(FastReadEntry::calls, c.calls);
    const bool servedFast = c.calls == 1 && c.serve;
    EXPECT_EQ(iosb.Information, 4096u);
    const std::string expected = servedFast ? std::string(4096, 'F') : bytes.substr(4096, 4096);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 4096 bytes.
    EXPECT_TRUE(std::string(buffer.data, iosb.Information) == expected);
    ObDereferenceObject(file);
    CloseHandle(h);
  }
}

}  // namespace
}  // namespace zvtest
