/*
 * Turns handle-based file calls into request packets for the top of the file's device stack. A
 * call references the file, builds a packet, fills its next stack location and passes both to
 * Send, which consumes the reference; EndRequest then copies the result out, frees the packet and
 * drops that reference. Synchronous calls wait on an event in Send's own stack frame, while
 * transfers on files opened without FO_SYNCHRONOUS_IO keep their completion record in pool and may
 * return before the data has moved. Reads on cached synchronous files first try the driver's
 * fast-I/O entry.
 */
#include "platform/nt/file_requests.h"

#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"

namespace {

constexpr ULONG kEndTag = zvnt::PoolTag("IoFr");

// What the completion of one request hands back to its caller.
struct RequestEnd {
  // Holds the reference that Send was given; EndRequest releases it.
  PFILE_OBJECT file;
  // Send's local block for a waited request, the caller's own block for an asynchronous one, which
  // must therefore stay valid until completion.
  PIO_STATUS_BLOCK iosb;
  PKEVENT done;  // the waiting caller's event, on whose stack this lies; nullptr for an asynchronous transfer
  PIO_APC_ROUTINE apc;
  PVOID apcContext;
};

// Completion routine for the packets that Send issues, and the one place where they are freed
// after being sent. It may run in another thread than the caller's.
NTSTATUS EndRequest(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  // Copied first, because the record is either freed on the next line or lies in a stack frame
  // that disappears once the waiter wakes.
  const RequestEnd end = *static_cast<RequestEnd*>(context);
  if (end.done == nullptr) ExFreePoolWithTag(context, kEndTag);
  *end.iosb = irp->IoStatus;
  // A driver may have locked the caller's buffer on the way; a paging read's MDL is its caller's.
  if (!(irp->Flags & IRP_PAGING_IO)) zvnt::detail::FreePacketMdls(irp);
  // The status has been copied and the MDLs dealt with by now; nothing below may touch the packet.
  IoFreeIrp(irp);
  if (end.done == nullptr) {
    // Only asynchronous transfers signal the file's event and run the routine. The routine is
    // called directly, in whichever thread completes the packet. The file reference is dropped
    // after this because the event lies inside the file object.
    KeSetEvent(&end.file->Event, IO_NO_INCREMENT, FALSE);
    if (end.apc != nullptr) end.apc(end.apcContext, end.iosb, 0);
  }
  ObDereferenceObject(end.file);
  // Has to be the last use of the record: the waiter may return at once, and its event and status
  // block go with its frame.
  if (end.done != nullptr) KeSetEvent(end.done, IO_NO_INCREMENT, FALSE);
  // The packet is already freed, so completion processing must stop here and not go on to touch
  // it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A packet for the file's stack with the next location filled for `major`; the file's reference goes to the
// packet.
PIRP NewPacket(PFILE_OBJECT file, UCHAR major) {
  // One stack location per device in the stack, as reported by the top device. On failure the
  // reference stays with the caller, who must drop it.
  PIRP irp = IoAllocateIrp(IoGetRelatedDeviceObject(file)->StackSize, FALSE);
  if (irp == nullptr) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  irp->RequestorMode = KernelMode;
  return irp;
}

// Sends the packet; waits for it unless `asynchronous`. Consumes the file's reference.
NTSTATUS Send(PFILE_OBJECT file, PIRP irp, PIO_STATUS_BLOCK iosb, bool asynchronous, PIO_APC_ROUTINE apc,
              PVOID apcContext) {
  if (!asynchronous) {
    // The caller waits for the end, so what the end needs lives here.
    KEVENT done;
    // A notification event stays signalled, so the wait succeeds even if the packet completed
    // inside IoCallDriver.
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK local{};
    RequestEnd end{file, &local, &done, apc, apcContext};
    // The three TRUE values ask for the routine on success, error and cancellation. A case left
    // out would leave the wait below without a signal and the packet unfreed.
    IoSetCompletionRoutine(irp, &EndRequest, &end, TRUE, TRUE, TRUE);
    IoCallDriver(IoGetRelatedDeviceObject(file), irp);
    // Waits whatever IoCallDriver returned, as the record and the event must outlive the
    // completion. The status reported is therefore the final one, never STATUS_PENDING from the
    // call itself.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    *iosb = local;
    return local.Status;
  }
  // Nonpaged, since the completion routine may read it at DISPATCH_LEVEL.
  auto* end = static_cast<RequestEnd*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(RequestEnd), kEndTag));
  // Nothing has been sent yet, so EndRequest will not run and its releases are made here.
  if (end == nullptr) {
    IoFreeIrp(irp);
    ObDereferenceObject(file);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *end = RequestEnd{file, iosb, nullptr, apc, apcContext};
  IoSetCompletionRoutine(irp, &EndRequest, end, TRUE, TRUE, TRUE);
  // The packet, the record and the file reference may be gone by the time this returns, so none of
  // them may be used afterwards. STATUS_PENDING here means that the status block is filled in
  // later.
  return IoCallDriver(IoGetRelatedDeviceObject(file), irp);
}

// Asks for no particular access; the object type passed along is what makes the cast to a file
// object valid.
NTSTATUS ReferenceFile(HANDLE handle, PFILE_OBJECT* file) {
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr);
  *file = static_cast<PFILE_OBJECT>(object);
  return status;
}

// Shared path of ZwReadFile and ZwWriteFile. It settles the offset, tries the fast path for reads,
// and otherwise sends a packet that is waited for only if the file was opened for synchronous I/O.
NTSTATUS Transfer(UCHAR major, HANDLE handle, HANDLE event, PIO_APC_ROUTINE apc, PVOID apcContext,
                  PIO_STATUS_BLOCK iosb, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, major == IRP_MJ_READ ? "ZwReadFile" : "ZwWriteFile");
  // Completion is reported through the file's own event or the routine; a separate event handle is
  // refused before anything is referenced.
  if (event != nullptr) return STATUS_INVALID_PARAMETER;
  PFILE_OBJECT file = nullptr;
  NTSTATUS status = ReferenceFile(handle, &file);
  if (!NT_SUCCESS(status)) return status;
  const bool synchronous = (file->Flags & FO_SYNCHRONOUS_IO) != 0;
  LARGE_INTEGER offset{};
  // A missing offset and the value -2 both mean the current position. An asynchronous file is
  // refused in that case, while -1, the end-of-file write, is passed on unchanged for the driver
  // to interpret.
  if (byteOffset == nullptr || byteOffset->QuadPart == FILE_USE_FILE_POINTER_POSITION) {
    if (!synchronous) {
      ObDereferenceObject(file);
      return STATUS_INVALID_PARAMETER;
    }
    offset = file->CurrentByteOffset;
  } else {
    offset = *byteOffset;
  }
  const ULONG keyValue = key != nullptr ? *key : 0;
  // True means the request was handled, not that it succeeded: an error status from the driver is
  // returned as it is, without a second attempt by packet.
  if (major == IRP_MJ_READ && zvnt::TryFastIoRead(file, offset.QuadPart, length, buffer, keyValue, iosb)) {
    ObDereferenceObject(file);
    return iosb->Status;
  }
  PIRP irp = NewPacket(file, major);
  if (irp == nullptr) {
    ObDereferenceObject(file);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Writes are filled in through the Read member as well, which relies on the Read and Write
  // parameters having the same layout.
  next->Parameters.Read.Length = length;
  next->Parameters.Read.Key = keyValue;
  next->Parameters.Read.ByteOffset = offset;
  irp->UserBuffer = buffer;
  // An unbuffered synchronous read, for example, carries IRP_READ_OPERATION, IRP_NOCACHE and
  // IRP_SYNCHRONOUS_API together.
  irp->Flags = (major == IRP_MJ_READ ? IRP_READ_OPERATION : IRP_WRITE_OPERATION) |
               ((file->Flags & FO_NO_INTERMEDIATE_BUFFERING) ? IRP_NOCACHE : 0) |
               (synchronous ? IRP_SYNCHRONOUS_API : 0);
  return Send(file, irp, iosb, !synchronous, apc, apcContext);
}

// The referenced file of the handle and a packet for it (which takes the reference).
NTSTATUS PacketForHandle(HANDLE handle, UCHAR major, PFILE_OBJECT* file, PIRP* irp) {
  // On success the reference belongs to the packet's path through Send; on either failure none is
  // left for the caller to drop.
  NTSTATUS status = ReferenceFile(handle, file);
  if (!NT_SUCCESS(status)) return status;
  *irp = NewPacket(*file, major);
  if (*irp != nullptr) return STATUS_SUCCESS;
  ObDereferenceObject(*file);
  return STATUS_INSUFFICIENT_RESOURCES;
}

// A request of `major` on the handle's file that completes before the call returns; `fill` sets up its next
// stack location and its packet.
template <typename Fill>
NTSTATUS SynchronousRequest(HANDLE handle, PIO_STATUS_BLOCK iosb, UCHAR major, const char* what, Fill fill) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, what);
  PFILE_OBJECT file = nullptr;
  PIRP irp = nullptr;
  NTSTATUS status = PacketForHandle(handle, major, &file, &irp);
  if (!NT_SUCCESS(status)) return status;
  // Runs before the packet is sent and while this frame is live, so fill can capture its caller's
  // locals by reference.
  fill(IoGetNextIrpStackLocation(irp), irp);
  // Assigned after fill, which means that packet flags set by fill would be lost.
  irp->Flags = IRP_SYNCHRONOUS_API;
  // Waits even if the file was opened for asynchronous I/O.
  return Send(file, irp, iosb, false, nullptr, nullptr);
}

// Serves file queries, file sets and volume queries, which differ only in the member of the
// parameters that receives the length and the class.
NTSTATUS Information(UCHAR major, HANDLE handle, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                     ULONG informationClass) {
  return SynchronousRequest(handle, iosb, major, "information request", [&](PIO_STACK_LOCATION next, PIRP irp) {
    switch (major) {
      case IRP_MJ_QUERY_INFORMATION:
        next->Parameters.QueryFile.Length = length;
        next->Parameters.QueryFile.FileInformationClass = static_cast<FILE_INFORMATION_CLASS>(informationClass);
        break;
      case IRP_MJ_SET_INFORMATION:
        next->Parameters.SetFile.Length = length;
        next->Parameters.SetFile.FileInformationClass = static_cast<FILE_INFORMATION_CLASS>(informationClass);
        // A link record is laid out as a rename record.
        if ((informationClass == FileRenameInformation || informationClass == FileLinkInformation) &&
            length >= sizeof(FILE_RENAME_INFORMATION)) {
          // The replace choice is repeated in the stack location. The length check comes first so
          // that a shorter buffer is not read as a rename record.
          const auto* rename = static_cast<FILE_RENAME_INFORMATION*>(information);
          next->Parameters.SetFile.ReplaceIfExists = rename->ReplaceIfExists;
        }
        break;
      // Reached by the volume query, the only other major function passed in.
      default:
        next->Parameters.QueryVolume.Length = length;
        next->Parameters.QueryVolume.FsInformationClass = static_cast<FS_INFORMATION_CLASS>(informationClass);
        break;
    }
    // The caller's buffer itself serves as the system buffer, with no copy in between, so a
    // query's answer lands in it directly.
    irp->AssociatedIrp.SystemBuffer = information;
  });
}

NTSTATUS FileRequest(HANDLE handle, PIO_STATUS_BLOCK iosb, UCHAR major, UCHAR minor, UCHAR flags, PVOID buffer,
                     ULONG length, PUNICODE_STRING fileName, ULONG informationClass) {
  return SynchronousRequest(handle, iosb, major, "file request", [&](PIO_STACK_LOCATION next, PIRP irp) {
    next->MinorFunction = minor;
    next->Flags = flags;
    if (major == IRP_MJ_DIRECTORY_CONTROL) {
      next->Parameters.QueryDirectory.Length = length;
      next->Parameters.QueryDirectory.FileName = fileName;
      next->Parameters.QueryDirectory.FileInformationClass = static_cast<FILE_INFORMATION_CLASS>(informationClass);
    }
    // Extended attributes travel in the system buffer; the other requests made here pass the
    // caller's pointer as the user buffer, which is null for a flush.
    if (major == IRP_MJ_SET_EA) {
      next->Parameters.SetEa.Length = length;
      irp->AssociatedIrp.SystemBuffer = buffer;
    } else {
      irp->UserBuffer = buffer;
    }
  });
}

NTSTATUS LockRequest(HANDLE handle, PIO_STATUS_BLOCK iosb, UCHAR minor, LONGLONG offset, LONGLONG length, ULONG key,
                     UCHAR flags) {
  LARGE_INTEGER size;  // the packet points at it until it completes, before this returns
  size.QuadPart = length;
  return SynchronousRequest(handle, iosb, IRP_MJ_LOCK_CONTROL, "lock request", [&](PIO_STACK_LOCATION next, PIRP) {
    next->MinorFunction = minor;
    next->Flags = flags;
    // The length is passed by address, unlike the key and the offset. The local may be used only
    // because SynchronousRequest does not return before completion.
    next->Parameters.LockControl.Length = &size;
    next->Parameters.LockControl.Key = key;
    next->Parameters.LockControl.ByteOffset.QuadPart = offset;
  });
}

}  // namespace

bool zvnt::TryFastIoRead(PFILE_OBJECT file, LONGLONG offset, ULONG length, PVOID buffer, ULONG key,
                         PIO_STATUS_BLOCK iosb) {
  constexpr ULONG kNotCached = FO_NO_INTERMEDIATE_BUFFERING | FO_VOLUME_OPEN;
  // Files opened unbuffered or as a volume must not be served from the cache, and a null FsContext
  // means that no file system has attached a stream to the file.
  if (!(file->Flags & FO_SYNCHRONOUS_IO) || (file->Flags & kNotCached) || file->FsContext == nullptr) return false;
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
  const FAST_IO_DISPATCH* table = top->DriverObject != nullptr ? top->DriverObject->FastIoDispatch : nullptr;
  // Offset just past the FastIoRead pointer. A smaller table does not contain the whole entry, so
  // the size is compared before the pointer is read.
  constexpr ULONG kReadEntryEnd = offsetof(FAST_IO_DISPATCH, FastIoRead) + sizeof(PFAST_IO_READ);
  if (table == nullptr || table->SizeOfFastIoDispatch < kReadEntryEnd || table->FastIoRead == nullptr) {
    return false;
  }
  LARGE_INTEGER at;
  at.QuadPart = offset;
  // Keeps the caller's status block untouched when the entry declines, as the packet path will
  // fill it later.
  IO_STATUS_BLOCK local{};
  if (!table->FastIoRead(file, &at, length, TRUE, key, buffer, &local, top)) return false;
  *iosb = local;
  return true;
}

NTSTATUS ZwReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext, PIO_STATUS_BLOCK iosb,
                    PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key) {
  return Transfer(IRP_MJ_READ, file, event, apcRoutine, apcContext, iosb, buffer, length, byteOffset, key);
}

NTSTATUS ZwWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext, PIO_STATUS_BLOCK iosb,
                     PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key) {
  return Transfer(IRP_MJ_WRITE, file, event, apcRoutine, apcContext, iosb, buffer, length, byteOffset, key);
}

NTSTATUS ZwQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                                FILE_INFORMATION_CLASS informationClass) {
  return Information(IRP_MJ_QUERY_INFORMATION, file, iosb, information, length, informationClass);
}

NTSTATUS ZwSetInformationFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                              FILE_INFORMATION_CLASS informationClass) {
  return Information(IRP_MJ_SET_INFORMATION, file, iosb, information, length, informationClass);
}

NTSTATUS ZwQueryVolumeInformationFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID information, ULONG length,
                                      FS_INFORMATION_CLASS informationClass) {
  return Information(IRP_MJ_QUERY_VOLUME_INFORMATION, file, iosb, information, length, informationClass);
}

NTSTATUS ZwQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID, PIO_STATUS_BLOCK iosb,
                              PVOID information, ULONG length, FILE_INFORMATION_CLASS informationClass,
                              BOOLEAN returnSingleEntry, PUNICODE_STRING fileName, BOOLEAN restartScan) {
  // Directory queries are always waited for here, so there is no later completion to report and
  // both notification forms are refused.
  if (event != nullptr || apcRoutine != nullptr) return STATUS_INVALID_PARAMETER;
  // The two choices are independent bits: asking for one entry from the start of the directory
  // sets both.
  const UCHAR flags = static_cast<UCHAR>((returnSingleEntry ? SL_RETURN_SINGLE_ENTRY : 0) | (restartScan ? SL_RESTART_SCAN : 0));
  return FileRequest(file, iosb, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY, flags, information, length,
                     fileName, informationClass);
}

NTSTATUS ZwFlushBuffersFile(HANDLE file, PIO_STATUS_BLOCK iosb) {
  return FileRequest(file, iosb, IRP_MJ_FLUSH_BUFFERS, IRP_MN_NORMAL, 0, nullptr, 0, nullptr, 0);
}

NTSTATUS IoPageRead(PFILE_OBJECT file, PMDL mdl, PLARGE_INTEGER offset, PKEVENT event, PIO_STATUS_BLOCK iosb) {
  // Send consumes a reference, and this caller passed a pointer rather than a handle, so one is
  // taken here for it to drop.
  ObReferenceObject(file);
  PIRP irp = NewPacket(file, IRP_MJ_READ);
  if (irp == nullptr) {
    ObDereferenceObject(file);
    return iosb->Status = STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.Read.Length = MmGetMdlByteCount(mdl);
  next->Parameters.Read.ByteOffset = *offset;
  // The MDL stays the caller's: IRP_PAGING_IO below makes EndRequest leave it alone.
  irp->MdlAddress = mdl;
  irp->UserBuffer = MmGetMdlVirtualAddress(mdl);
  // IRP_NOCACHE sends the read past the cache, which may itself be waiting for these pages.
  irp->Flags = IRP_PAGING_IO | IRP_NOCACHE | IRP_SYNCHRONOUS_PAGING_IO | IRP_INPUT_OPERATION;
  const NTSTATUS status = Send(file, irp, iosb, false, nullptr, nullptr);
  // Send has already waited, so the event is set with the status block filled in and before this
  // returns.
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  return status;
}

NTSTATUS ZwSetEaFile(HANDLE file, PIO_STATUS_BLOCK iosb, PVOID buffer, ULONG length) {
  return FileRequest(file, iosb, IRP_MJ_SET_EA, IRP_MN_NORMAL, 0, buffer, length, nullptr, 0);
}

namespace zvnt {

NTSTATUS LockFileRange(HANDLE file, PIO_STATUS_BLOCK iosb, LONGLONG offset, LONGLONG length, ULONG key, UCHAR flags) {
  return LockRequest(file, iosb, IRP_MN_LOCK, offset, length, key, flags);
}

NTSTATUS UnlockFileRange(HANDLE file, PIO_STATUS_BLOCK iosb, LONGLONG offset, LONGLONG length, ULONG key,
                         UCHAR flags) {
  // Only the advisory bit is kept for an unlock; a lock request passes its flags through whole.
  return LockRequest(file, iosb, IRP_MN_UNLOCK_SINGLE, offset, length, key, flags & SL_ADVISORY_LOCK);
}

NTSTATUS FsControlFile(HANDLE file, PIO_STATUS_BLOCK iosb, ULONG code, PVOID buffer, ULONG outputLength,
                       ULONG inputLength) {
  return SynchronousRequest(file, iosb, IRP_MJ_FILE_SYSTEM_CONTROL, "file system control",
                            [&](PIO_STACK_LOCATION next, PIRP irp) {
                              next->MinorFunction = IRP_MN_USER_FS_REQUEST;
                              next->Parameters.FileSystemControl.FsControlCode = code;
                              next->Parameters.FileSystemControl.OutputBufferLength = outputLength;
                              next->Parameters.FileSystemControl.InputBufferLength = inputLength;
                              // One buffer carries the input in and the output back, so it must
                              // hold the larger of the two lengths: 8 bytes in and 100 out need
                              // 100. The answer overwrites the input.
                              irp->AssociatedIrp.SystemBuffer = buffer;
                            });
}

}  // namespace zvnt
