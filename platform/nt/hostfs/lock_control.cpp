// IRP_MJ_LOCK_CONTROL: byte-range locks of a file, granted or refused at once (a lock that would have to wait
// for another owner's lock is refused with STATUS_LOCK_NOT_GRANTED, as a fail-immediately request is). While a
// file has locks its fast I/O is questionable, so callers ask the file system before reading around them.
#include <climits>

#include "platform/nt/hostfs/dispatch.h"

namespace zvnt::hostfs {

namespace {

constexpr ACCESS_MASK kLockAccess = FILE_READ_DATA | FILE_WRITE_DATA;

bool ValidRange(LONGLONG offset, LONGLONG length) {
  return offset >= 0 && length >= 0 && offset <= LLONG_MAX - length;
}

// The change of the file's table that the request asks for. The volume's lock is held.
NTSTATUS Change(Fcb& fcb, PFILE_OBJECT file, PIO_STACK_LOCATION stack) {
  const ULONG key = stack->Parameters.LockControl.Key;
  const LONGLONG offset = stack->Parameters.LockControl.ByteOffset.QuadPart;
  const bool advisory = (stack->Flags & SL_ADVISORY_LOCK) != 0;
  switch (stack->MinorFunction) {
    case IRP_MN_LOCK:
      if (!(CcbOf(file)->Access & kLockAccess)) return STATUS_ACCESS_DENIED;
      return fcb.Locks.Lock({file, key, offset, stack->Parameters.LockControl.Length->QuadPart,
                             (stack->Flags & SL_EXCLUSIVE_LOCK) != 0, advisory});
    case IRP_MN_UNLOCK_SINGLE:
      return fcb.Locks.Unlock(file, key, offset, stack->Parameters.LockControl.Length->QuadPart, advisory);
    case IRP_MN_UNLOCK_ALL: fcb.Locks.UnlockAll(file); return STATUS_SUCCESS;
    case IRP_MN_UNLOCK_ALL_BY_KEY: fcb.Locks.UnlockAllByKey(file, key); return STATUS_SUCCESS;
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

}  // namespace

NTSTATUS LockControl(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  NTSTATUS status = CheckFileRequest(volume, file);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  Fcb& fcb = *FcbOf(file);
  if (fcb.Directory) return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  const PLARGE_INTEGER length = stack->Parameters.LockControl.Length;
  const LONGLONG offset = stack->Parameters.LockControl.ByteOffset.QuadPart;
  const bool ranged = stack->MinorFunction == IRP_MN_LOCK || stack->MinorFunction == IRP_MN_UNLOCK_SINGLE;
  if (ranged && (length == nullptr || !ValidRange(offset, length->QuadPart))) {
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  }
  {
    std::lock_guard<std::mutex> g(volume.Lock);
    status = Change(fcb, file, stack);
    fcb.NoteLocksChanged();
  }
  return CompleteRequest(irp, status);
}

}  // namespace zvnt::hostfs
