// IRP_MJ_READ and IRP_MJ_WRITE of files, and reads of the volume from its block device. Non-cached transfers
// (paging, IRP_NOCACHE, or an open without intermediate buffering) must keep the sector alignment of offset,
// length and buffer; the check is ours, since some file systems accept misaligned O_DIRECT. Requests on files opened for asynchronous I/O complete from a worker.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"
#include "platform/nt/work_item.h"

namespace zvnt::hostfs {

namespace {

constexpr LONGLONG kWriteToEndOfFile = -1;  // HighPart -1, LowPart 0xFFFFFFFF

bool Aligned(ULONG_PTR value, ULONG unit) { return value % unit == 0; }

struct Transfer {
  bool write;
  bool paging;
  bool nonCached;
  LONGLONG offset;
  ULONG length;
  char* buffer;
};

NTSTATUS Describe(Volume& volume, PIRP irp, Transfer* t) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  Ccb* ccb = CcbOf(file);
  t->write = stack->MajorFunction == IRP_MJ_WRITE;
  t->paging = (irp->Flags & IRP_PAGING_IO) != 0;
  t->nonCached = t->paging || (irp->Flags & IRP_NOCACHE) || ccb->Unbuffered;
  t->length = stack->Parameters.Read.Length;
  t->offset = stack->Parameters.Read.ByteOffset.QuadPart;
  if (t->offset == FILE_USE_FILE_POINTER_POSITION && (file->Flags & FO_SYNCHRONOUS_IO)) {
    t->offset = file->CurrentByteOffset.QuadPart;
  }
  if (t->write && t->offset == kWriteToEndOfFile && !t->paging) {
    struct stat st {};
    if (::fstat(ccb->Fd, &st) != 0) return StatusFromErrno(errno);
    t->offset = st.st_size;
  }
  if (t->offset < 0) return STATUS_INVALID_PARAMETER;
  t->buffer = static_cast<char*>(irp->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                                            : irp->UserBuffer);
  const ULONG sector = volume.Backing.SectorSize;
  if (t->nonCached && (!Aligned(static_cast<ULONG_PTR>(t->offset), sector) || !Aligned(t->length, sector) ||
                       !Aligned(reinterpret_cast<ULONG_PTR>(t->buffer), sector))) {
    return STATUS_INVALID_PARAMETER;
  }
  if (t->length > 0 && t->buffer == nullptr) return STATUS_INVALID_USER_BUFFER;
  const ACCESS_MASK needed = t->write ? (FILE_WRITE_DATA | FILE_APPEND_DATA) : (FILE_READ_DATA | FILE_EXECUTE);
  if (!t->paging && !(ccb->Access & needed)) return STATUS_ACCESS_DENIED;
  return STATUS_SUCCESS;
}

// Byte-range locks bind what applications read and write, not the memory manager's paging.
bool LocksAllow(Volume& volume, PFILE_OBJECT file, const Transfer& t, ULONG key) {
  std::lock_guard<std::mutex> g(volume.Lock);
  const ByteRangeLocks& locks = FcbOf(file)->Locks;
  return t.write ? locks.AllowsWrite(file, key, t.offset, t.length) : locks.AllowsRead(file, key, t.offset, t.length);
}

// Moves the data; *moved is what was transferred even when the status is an error.
NTSTATUS Move(Volume& volume, Ccb& ccb, const Transfer& t, ULONG* moved) {
  *moved = 0;
  const Faults::Decision fault = volume.Backing.InjectedFaults.Next(t.write ? FaultOp::Write : FaultOp::Read);
  if (fault.fail) return fault.status;
  ULONG want = t.length;
  if (fault.limit) {
    ULONG limit = fault.maxBytes;
    if (ccb.Direct) limit -= limit % volume.Backing.SectorSize;
    want = std::min(want, limit);
  }
  struct stat before {};
  if (t.write && (t.paging || ccb.KeepLastWriteTime)) {
    if (::fstat(ccb.Fd, &before) != 0) return StatusFromErrno(errno);
    // Paging writes never move the end of file.
    if (t.paging) want = t.offset >= before.st_size ? 0 : static_cast<ULONG>(std::min<LONGLONG>(want, before.st_size - t.offset));
  }
  ULONG done = 0;
  while (done < want) {
    const ssize_t n = t.write ? ::pwrite(ccb.Fd, t.buffer + done, want - done, t.offset + done)
                              : ::pread(ccb.Fd, t.buffer + done, want - done, t.offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *moved = done;
      return StatusFromErrno(errno);
    }
    if (n == 0) break;  // end of file
    done += static_cast<ULONG>(n);
    // O_DIRECT stops inside a sector only at the end of the file; asking again there would be misaligned.
    if (ccb.Direct && n % volume.Backing.SectorSize != 0) break;
  }
  *moved = done;
  if (t.write && ccb.KeepLastWriteTime && done > 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::futimens(ccb.Fd, times);
  }
  if (!t.write && done == 0 && want > 0) return STATUS_END_OF_FILE;
  return STATUS_SUCCESS;
}

NTSTATUS Perform(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  if (!volume.Backing.MediaPresent) return CompleteRequest(irp, STATUS_NO_MEDIA_IN_DEVICE);
  Transfer t{};
  NTSTATUS status = Describe(volume, irp, &t);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  if (t.length == 0) return CompleteRequest(irp, STATUS_SUCCESS);
  if (!t.paging && FcbOf(file) != &volume.VolumeFcb && !LocksAllow(volume, file, t, stack->Parameters.Read.Key)) {
    return CompleteRequest(irp, STATUS_FILE_LOCK_CONFLICT);
  }
  Ccb& ccb = *CcbOf(file);
  ULONG moved = 0;
  status = Move(volume, ccb, t, &moved);
  if (t.write && moved > 0) {
    Fcb& fcb = *FcbOf(file);
    std::lock_guard<std::mutex> g(volume.Lock);
    if (t.offset + moved > fcb.FileSize.QuadPart) fcb.FileSize.QuadPart = fcb.ValidDataLength.QuadPart = t.offset + moved;
  }
  if (NT_SUCCESS(status) && (file->Flags & FO_SYNCHRONOUS_IO) && !t.paging) {
    file->CurrentByteOffset.QuadPart = t.offset + moved;
  }
  return CompleteRequest(irp, status, NT_SUCCESS(status) ? moved : 0);
}

void PerformLater(PDEVICE_OBJECT device, PVOID context) {
  auto* irp = static_cast<PIRP>(context);
  auto* item = static_cast<PIO_WORKITEM>(irp->Tail.Overlay.DriverContext[0]);
  Perform(*VolumeOf(device), irp);
  IoFreeWorkItem(item);
}

}  // namespace

NTSTATUS ReadWrite(Volume& volume, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  Fcb* fcb = file != nullptr ? FcbOf(file) : nullptr;
  if (fcb == nullptr || fcb->Directory) return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  // The volume itself is read from its block device, when the open found one; it is never written.
  if (fcb == &volume.VolumeFcb &&
      (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_READ || CcbOf(file)->Fd < 0)) {
    return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  if (file->Flags & FO_SYNCHRONOUS_IO) return Perform(volume, irp);
  PIO_WORKITEM item = IoAllocateWorkItem(volume.Device);
  if (item == nullptr) return Perform(volume, irp);
  irp->Tail.Overlay.DriverContext[0] = item;
  IoMarkIrpPending(irp);
  IoQueueWorkItem(item, &PerformLater, DelayedWorkQueue, irp);
  return STATUS_PENDING;
}

}  // namespace zvnt::hostfs
