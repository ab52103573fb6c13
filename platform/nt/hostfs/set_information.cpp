// IRP_MJ_SET_INFORMATION: basic (a time of 0 or -1 is left as it is; -1 for the last-write time also keeps
// later writes through this open from changing it), end of file, rename (renameat2, without replacing unless
// asked), link (a second name, linkat), delete disposition (the file goes at the cleanup of its last open; a
// directory only when empty) and position.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/base/file_attribute_flags.h"
#include "platform/base/path_below_root.h"
#include "platform/base/posix_file_facts.h"
#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/beneath.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

namespace {

constexpr LONGLONG kKeepTime = -1;

struct timespec TimeToSet(const LARGE_INTEGER& value) {
  if (value.QuadPart == 0 || value.QuadPart == kKeepTime) return {0, UTIME_OMIT};
  return zv::TimespecOfFileTimeTicks(value.QuadPart);
}

NTSTATUS SetBasic(Ccb& ccb, const FILE_BASIC_INFORMATION& info) {
  if (!(ccb.Access & FILE_WRITE_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
  const struct timespec times[2] = {TimeToSet(info.LastAccessTime), TimeToSet(info.LastWriteTime)};
  // By the fd itself: a symbolic link is open only as a path (O_PATH), which futimens refuses.
  if (::utimensat(ccb.Fd, "", times, AT_EMPTY_PATH) != 0) return StatusFromErrno(errno);
  if (info.LastWriteTime.QuadPart == kKeepTime) ccb.KeepLastWriteTime = true;
  if (info.FileAttributes != 0) {
    struct stat st {};
    if (::fstat(ccb.Fd, &st) != 0) return StatusFromErrno(errno);
    const bool readOnly = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    const bool isReadOnly = (zv::FileAttributesOf(st) & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly != isReadOnly) {
      const mode_t mode = readOnly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
      if (::fchmod(ccb.Fd, mode & 07777) != 0) return StatusFromErrno(errno);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS SetEndOfFile(Volume& volume, Fcb& fcb, Ccb& ccb, LONGLONG end, bool advanceOnly) {
  if (!(ccb.Access & FILE_WRITE_DATA)) return STATUS_ACCESS_DENIED;
  if (end < 0) return STATUS_INVALID_PARAMETER;
  struct stat st {};
  if (::fstat(ccb.Fd, &st) != 0) return StatusFromErrno(errno);
  if (advanceOnly && end <= st.st_size) return STATUS_SUCCESS;
  if (::ftruncate(ccb.Fd, end) != 0) return StatusFromErrno(errno);
  if (ccb.KeepLastWriteTime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::futimens(ccb.Fd, times);
  }
  std::lock_guard<std::mutex> g(volume.Lock);
  fcb.FileSize.QuadPart = fcb.ValidDataLength.QuadPart = end;
  return STATUS_SUCCESS;
}

// A directory with entries cannot be marked for delete (its removal at cleanup would fail unseen).
bool DirectoryIsEmpty(int fd) {
  std::vector<std::string> names;
  return NT_SUCCESS(DirectoryNames(fd, &names)) && names.empty();
}

std::string ParentPath(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The new name below the root: a full name on this volume ("\Device\X\dir\name" or through a link), a name
// relative to RootDirectory, or a bare name in the file's own directory. Of a rename or a link record.
NTSTATUS NewNameOf(Volume& volume, Fcb& fcb, const FILE_RENAME_INFORMATION& info, ULONG length, std::string* target) {
  const ULONG nameOffset = offsetof(FILE_RENAME_INFORMATION, FileName);
  if (length < nameOffset || info.FileNameLength > length - nameOffset) return STATUS_INVALID_PARAMETER;
  if (info.FileNameLength == 0 || info.FileNameLength % sizeof(WCHAR) != 0) return STATUS_OBJECT_NAME_INVALID;
  const std::u16string_view name(info.FileName, info.FileNameLength / sizeof(WCHAR));
  std::u16string full;
  if (info.RootDirectory != nullptr) {
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(info.RootDirectory, 0, *IoFileObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    auto* root = static_cast<PFILE_OBJECT>(object);
    Fcb* rootFcb = root->Vpb == &volume.Backing.Vpb ? FcbOf(root) : nullptr;
    if (rootFcb != nullptr && rootFcb != &volume.VolumeFcb) {
      std::lock_guard<std::mutex> g(volume.Lock);
      full = zvnt::FromUtf8(rootFcb->Path) + u"\\" + std::u16string(name);
    }
    ObDereferenceObject(root);
    if (rootFcb == nullptr) return STATUS_NOT_SAME_DEVICE;
  } else if (name[0] == u'\\') {
    std::u16string_view rest;
    PDEVICE_OBJECT device = zvnt::ReferenceDeviceOfPath(name, &rest);
    if (device == nullptr) return STATUS_OBJECT_PATH_NOT_FOUND;
    const bool same = device == volume.Backing.Device;
    ObDereferenceObject(device);
    if (!same) return STATUS_NOT_SAME_DEVICE;
    full = rest;
  } else {
    if (name.find(u'\\') != std::u16string_view::npos) return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> g(volume.Lock);
    full = zvnt::FromUtf8(ParentPath(fcb.Path)) + u"\\" + std::u16string(name);
  }
  auto below = zv::PathBelowRoot(full);
  if (!below || below->empty()) return STATUS_OBJECT_NAME_INVALID;
  *target = *below;
  return STATUS_SUCCESS;
}

NTSTATUS Rename(Volume& volume, Fcb& fcb, const FILE_RENAME_INFORMATION& info, ULONG length, bool replace) {
  std::string target;
  NTSTATUS status = NewNameOf(volume, fcb, info, length, &target);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::mutex> g(volume.Lock);
  if (fcb.Path.empty()) return STATUS_ACCESS_DENIED;  // the root stays
  if (fcb.Unlinked) return STATUS_FILE_DELETED;
  if (target == fcb.Path) return STATUS_SUCCESS;
  ParentBeneath from(volume.Backing.RootFd, fcb.Path);
  ParentBeneath to(volume.Backing.RootFd, target);
  if (from.Fd() < 0) return StatusFromErrno(from.Error());
  if (to.Fd() < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (::renameat2(from.Fd(), from.Leaf().c_str(), to.Fd(), to.Leaf().c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
    return errno == EXDEV ? STATUS_NOT_SAME_DEVICE : errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
  }
  if (fcb.Directory) MovePathsBelow(volume, fcb.Path, target);
  fcb.Path = target;
  return STATUS_SUCCESS;
}

// A second name for the file, never in place of another file; a directory has one name only.
NTSTATUS Link(Volume& volume, Fcb& fcb, const Ccb& ccb, const FILE_LINK_INFORMATION& info, ULONG length,
              bool replace) {
  if (fcb.Directory) return STATUS_FILE_IS_A_DIRECTORY;
  if (replace) return STATUS_NOT_SUPPORTED;
  std::string target;
  NTSTATUS status = NewNameOf(volume, fcb, info, length, &target);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::mutex> g(volume.Lock);
  if (fcb.Unlinked) return STATUS_FILE_DELETED;
  ParentBeneath to(volume.Backing.RootFd, target, Links::Refuse);
  if (to.Fd() < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
  // By the open's descriptor: the name it was reached by may lead elsewhere by now.
  if (::linkat(ccb.Fd, "", to.Fd(), to.Leaf().c_str(), AT_EMPTY_PATH) != 0) return StatusFromErrno(errno);
  return STATUS_SUCCESS;
}

}  // namespace

// Marks the file for delete at its last cleanup, or, with POSIX semantics, removes its name at once: a file of
// that name can be made again while the opens of the old one still read and write it.
NTSTATUS SetDisposition(Volume& volume, Fcb& fcb, const Ccb& ccb, ULONG flags) {
  if (!(ccb.Access & DELETE)) return STATUS_ACCESS_DENIED;
  std::lock_guard<std::mutex> g(volume.Lock);
  const bool deleting = (flags & FILE_DISPOSITION_DELETE) != 0;
  if (fcb.Path.empty()) return STATUS_CANNOT_DELETE;
  if (fcb.Unlinked) return STATUS_FILE_DELETED;
  if (deleting && fcb.Directory && !DirectoryIsEmpty(ccb.Fd)) return STATUS_DIRECTORY_NOT_EMPTY;
  if (!deleting || !(flags & FILE_DISPOSITION_POSIX_SEMANTICS)) {
    fcb.DeletePending = deleting;
    return STATUS_SUCCESS;
  }
  // A delete that failed leaves nothing pending: the last cleanup must not remove the file after all.
  if (!volume.Backing.MediaPresent) return STATUS_NO_MEDIA_IN_DEVICE;
  ParentBeneath parent(volume.Backing.RootFd, fcb.Path);
  if (parent.Fd() < 0) return StatusFromErrno(parent.Error());
  if (::unlinkat(parent.Fd(), parent.Leaf().c_str(), fcb.Directory ? AT_REMOVEDIR : 0) != 0)
    return StatusFromErrno(errno);
  fcb.DeletePending = true;
  fcb.Unlinked = true;
  ForgetFcb(volume, fcb);  // the name now leads to whatever is made under it next
  return STATUS_SUCCESS;
}

NTSTATUS SetInformation(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  Fcb* fcb = FcbOf(file);
  Ccb* ccb = CcbOf(file);
  const NTSTATUS check = CheckFileRequest(volume, file);
  if (!NT_SUCCESS(check)) return CompleteRequest(irp, check);
  const void* buffer = irp->AssociatedIrp.SystemBuffer;
  const ULONG length = stack->Parameters.SetFile.Length;
  auto fits = [&](size_t size) { return buffer != nullptr && length >= size; };

  NTSTATUS status = STATUS_INVALID_INFO_CLASS;
  switch (stack->Parameters.SetFile.FileInformationClass) {
    case FileBasicInformation:
      status = fits(sizeof(FILE_BASIC_INFORMATION)) ? SetBasic(*ccb, *static_cast<const FILE_BASIC_INFORMATION*>(buffer))
                                                    : STATUS_INFO_LENGTH_MISMATCH;
      break;
    case FileEndOfFileInformation:
      status = fits(sizeof(FILE_END_OF_FILE_INFORMATION))
                   ? SetEndOfFile(volume, *fcb, *ccb, static_cast<const FILE_END_OF_FILE_INFORMATION*>(buffer)->EndOfFile.QuadPart,
                                  stack->Parameters.SetFile.AdvanceOnly)
                   : STATUS_INFO_LENGTH_MISMATCH;
      break;
    case FileRenameInformation:
      status = fits(offsetof(FILE_RENAME_INFORMATION, FileName))
                   ? Rename(volume, *fcb, *static_cast<const FILE_RENAME_INFORMATION*>(buffer), length,
                            stack->Parameters.SetFile.ReplaceIfExists)
                   : STATUS_INFO_LENGTH_MISMATCH;
      break;
    case FileLinkInformation:
      status = fits(offsetof(FILE_LINK_INFORMATION, FileName))
                   ? Link(volume, *fcb, *ccb, *static_cast<const FILE_LINK_INFORMATION*>(buffer), length,
                          stack->Parameters.SetFile.ReplaceIfExists)
                   : STATUS_INFO_LENGTH_MISMATCH;
      break;
    case FileDispositionInformation:
      status = fits(sizeof(FILE_DISPOSITION_INFORMATION))
                   ? SetDisposition(volume, *fcb, *ccb,
                                    static_cast<const FILE_DISPOSITION_INFORMATION*>(buffer)->DeleteFile
                                        ? FILE_DISPOSITION_DELETE
                                        : FILE_DISPOSITION_DO_NOT_DELETE)
                   : STATUS_INFO_LENGTH_MISMATCH;
      break;
    case FileDispositionInformationEx:
      status = fits(sizeof(FILE_DISPOSITION_INFORMATION_EX))
                   ? SetDisposition(volume, *fcb, *ccb, static_cast<const FILE_DISPOSITION_INFORMATION_EX*>(buffer)->Flags)
                   : STATUS_INFO_LENGTH_MISMATCH;
      break;
    case FilePositionInformation: {
      if (!fits(sizeof(FILE_POSITION_INFORMATION))) {
        status = STATUS_INFO_LENGTH_MISMATCH;
        break;
      }
      const LARGE_INTEGER position = static_cast<const FILE_POSITION_INFORMATION*>(buffer)->CurrentByteOffset;
      const bool misaligned = ccb->Unbuffered && position.QuadPart % volume.Backing.SectorSize != 0;
      status = position.QuadPart < 0 || misaligned ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
      if (NT_SUCCESS(status)) file->CurrentByteOffset = position;
      break;
    }
    default:
      break;
  }
  return CompleteRequest(irp, status);
}

}  // namespace zvnt::hostfs
