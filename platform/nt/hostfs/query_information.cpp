// IRP_MJ_QUERY_INFORMATION: basic (times from the file's status, last-write time = mtime), standard, internal
// (file index = inode), name within the volume, position, and the POSIX view (FileStatLxInformation).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/base/posix_file_facts.h"
#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/statx_times.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

namespace {


NTSTATUS Basic(const struct statx& st, FILE_BASIC_INFORMATION* info) {
  *info = {};
  info->CreationTime = CreationTicksOf(st);
  info->LastAccessTime = TicksOf(st.stx_atime);
  info->LastWriteTime = TicksOf(st.stx_mtime);
  info->ChangeTime = TicksOf(st.stx_ctime);
  // FileAttributesOf takes a struct stat, so the mode is carried over in an otherwise zeroed one.
  struct stat mode {};
  mode.st_mode = st.stx_mode;
  info->FileAttributes = zv::FileAttributesOf(mode);
  return STATUS_SUCCESS;
}

// The name as Windows shows it: "\dir\file", "\" for the root.
std::u16string WindowsName(const std::string& path) {
  // The root's path is empty and would give an empty name, so it becomes "/" first; "/a/b" comes
  // out as "\a\b".
  std::u16string name = zvnt::FromUtf8(path.empty() ? "/" : path);
  for (auto& c : name)
    if (c == u'/') c = u'\\';
  return name;
}

}  // namespace

NTSTATUS QueryInformation(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  Fcb* fcb = FcbOf(file);
  Ccb* ccb = CcbOf(file);
  const NTSTATUS check = CheckFileRequest(volume, file);
  if (!NT_SUCCESS(check)) return CompleteRequest(irp, check);
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  const ULONG length = stack->Parameters.QueryFile.Length;
  const FILE_INFORMATION_CLASS kind = stack->Parameters.QueryFile.FileInformationClass;
  // Each case calls this with its structure's size before it writes, which covers both a missing
  // buffer and a short one.
  auto fits = [&](size_t size) { return buffer != nullptr && length >= size; };

  struct statx st {};
  // With AT_EMPTY_PATH the descriptor itself is queried, so the answer stays right after the file
  // is renamed or unlinked. This runs ahead of the switch, so a failure here also fails the
  // classes that use nothing from st, such as position and name.
  if (::statx(ccb->Fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return CompleteRequest(irp, StatusFromErrno(errno));
  }
  switch (kind) {
    case FileBasicInformation: {
      if (!fits(sizeof(FILE_BASIC_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      Basic(st, static_cast<FILE_BASIC_INFORMATION*>(buffer));
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_BASIC_INFORMATION));
    }
    case FileStandardInformation: {
      if (!fits(sizeof(FILE_STANDARD_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      auto* info = static_cast<FILE_STANDARD_INFORMATION*>(buffer);
      *info = {};
      // stx_blocks counts 512-byte units whatever the file system's block size: 8 blocks give
      // 4096. A sparse file can therefore show less allocation than its EndOfFile.
      info->AllocationSize.QuadPart = static_cast<LONGLONG>(st.stx_blocks) * 512;
      info->EndOfFile.QuadPart = static_cast<LONGLONG>(st.stx_size);
      info->NumberOfLinks = st.stx_nlink;
      info->Directory = S_ISDIR(st.stx_mode);
      // DeletePending sits in the FCB that all opens of the file share, so it is read under the
      // volume's lock.
      std::lock_guard<std::mutex> g(volume.Lock);
      info->DeletePending = fcb->DeletePending;
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
    }
    case FileInternalInformation: {
      if (!fits(sizeof(FILE_INTERNAL_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      static_cast<FILE_INTERNAL_INFORMATION*>(buffer)->IndexNumber.QuadPart = static_cast<LONGLONG>(st.stx_ino);
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_INTERNAL_INFORMATION));
    }
    case FileStatLxInformation: {
      if (!fits(sizeof(FILE_STAT_LX_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      StatLx(st, ccb->Access, static_cast<FILE_STAT_LX_INFORMATION*>(buffer));
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_STAT_LX_INFORMATION));
    }
    case FilePositionInformation: {
      if (!fits(sizeof(FILE_POSITION_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      // The position comes from the file object, not from the descriptor: transfers use pread and
      // pwrite, which leave the descriptor's own offset alone.
      static_cast<FILE_POSITION_INFORMATION*>(buffer)->CurrentByteOffset = file->CurrentByteOffset;
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
    }
    case FileNameInformation: {
      if (!fits(sizeof(FILE_NAME_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      std::u16string name;
      {
        // The name is built as a private copy under the lock, so the path cannot change halfway
        // through and the copying below needs no lock.
        std::lock_guard<std::mutex> g(volume.Lock);
        name = WindowsName(fcb->Path);
      }
      auto* info = static_cast<FILE_NAME_INFORMATION*>(buffer);
      const ULONG bytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
      // Cannot wrap below zero, because the size check above already guarantees more than the
      // offset of FileName.
      const ULONG room = length - offsetof(FILE_NAME_INFORMATION, FileName);
      // The full length is reported even when the name is cut, so the caller can size a second
      // try. For "\dir\file" (18 bytes) and a 16-byte buffer, room is 12: "\dir\f" is copied and
      // FileNameLength says 18.
      info->FileNameLength = bytes;
      std::memcpy(info->FileName, name.data(), bytes < room ? bytes : room);
      // STATUS_BUFFER_OVERFLOW is a warning, not an error, so the cut name still counts as output
      // and the whole buffer length is returned with it.
      if (bytes > room) return CompleteRequest(irp, STATUS_BUFFER_OVERFLOW, length);
      return CompleteRequest(irp, STATUS_SUCCESS, offsetof(FILE_NAME_INFORMATION, FileName) + bytes);
    }
    default:
      return CompleteRequest(irp, STATUS_INVALID_INFO_CLASS);
  }
}

}  // namespace zvnt::hostfs
