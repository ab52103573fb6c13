// IRP_MJ_CREATE: opens of files and directories below the volume's root, and of the volume itself. A new file
// takes the owner, group and mode of the create's "$LX" extended attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/base/block_device.h"
#include "platform/base/path_below_root.h"
#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/as_requestor.h"
#include "platform/nt/hostfs/beneath.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/lx_attributes.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

namespace {

// Turns a create request into an open descriptor, a Ccb for the open and an Fcb for the file,
// which later requests find through the file object. The order is fixed: decode and refuse
// clashing options, resolve the path, open on disk, check what was opened, and then take the
// volume's lock to find or make the Fcb, check sharing and raise the counts. The file object's
// contexts are set last, so a refused open leaves none behind. Cleanup and Close lower the counts
// raised here.
constexpr ACCESS_MASK kWriteData = FILE_WRITE_DATA | FILE_APPEND_DATA;

// The decoded create, so that the disk work needs no packet. The path is relative to the volume's
// root, and empty for the root itself.
struct Request {
  std::string path;
  ULONG disposition;
  ULONG options;
  ACCESS_MASK access;
  ULONG share;
  Links links = Links::Follow;
};

// The name of the open below the root: the file object's name, after the related file's when there is one.
NTSTATUS PathOf(Volume& volume, PFILE_OBJECT file, std::string* path) {
  std::u16string name(zvnt::View(file->FileName));
  if (file->RelatedFileObject != nullptr) {
    // A related open without an Fcb, or one of the volume itself, stands for the root: the name f
    // becomes \f.
    Fcb* related = FcbOf(file->RelatedFileObject);
    if (related == nullptr || related == &volume.VolumeFcb) {
      name = u"\\" + name;
    } else {
      // Every later open of the related file rewrites its path under this lock, so it is copied
      // under it too. A related path dir and a name f give dir\f.
      std::lock_guard<std::mutex> g(volume.Lock);
      name = zvnt::FromUtf8(related->Path) + u"\\" + name;
    }
  }
  auto below = zv::PathBelowRoot(name);
  if (!below) return STATUS_OBJECT_NAME_INVALID;
  *path = *below;
  return STATUS_SUCCESS;
}

// Splits one ENOENT into two answers by trying the parent alone. For a/b the path is reported
// missing when a cannot be opened, and only the name when it can.
NTSTATUS MissingStatus(int rootFd, const std::string& path) {
  ParentBeneath parent(rootFd, path);
  return parent.Fd() < 0 ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_OBJECT_NAME_NOT_FOUND;
}

// A symbolic link opened as itself: for its attributes, its name or its target, never for its data.
NTSTATUS OpenLinkItself(int rootFd, const Request& r, bool replaces, int* fd) {
  // An O_PATH descriptor can neither transfer data nor be truncated, so data access and the
  // replacing dispositions are turned away before the open.
  if ((r.access & (FILE_READ_DATA | kWriteData | FILE_EXECUTE)) || replaces) return STATUS_ACCESS_DENIED;
  *fd = OpenBeneath(rootFd, r.path, O_PATH, 0, Links::Refuse);
  return *fd >= 0 ? STATUS_SUCCESS : StatusFromErrno(errno);  // ELOOP: a link on the way, refused
}

// Opens or creates the file as the disposition says; *information tells which happened (before overwriting).
NTSTATUS OpenOnDisk(int rootFd, const Request& r, int* fd, ULONG_PTR* information) {
  const bool replaces = r.disposition == FILE_SUPERSEDE || r.disposition == FILE_OVERWRITE ||
                        r.disposition == FILE_OVERWRITE_IF;
  if (r.options & FILE_DIRECTORY_FILE) {
    if (replaces) return STATUS_INVALID_PARAMETER;
    *information = FILE_OPENED;
    // Making comes before opening. When FILE_OPEN_IF meets EEXIST, the information stays
    // FILE_OPENED and the open below decides, which also finds out whether the existing name is a
    // directory.
    if (r.disposition == FILE_CREATE || r.disposition == FILE_OPEN_IF) {
      ParentBeneath parent(rootFd, r.path, r.links);
      if (parent.Fd() < 0) return parent.Error() == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(parent.Error());
      if (::mkdirat(parent.Fd(), parent.Leaf().c_str(), 0777) == 0) {
        *information = FILE_CREATED;
      } else if (errno != EEXIST || r.disposition == FILE_CREATE) {
        return StatusFromErrno(errno);
      }
    }
    *fd = OpenBeneath(rootFd, r.path, O_RDONLY | O_DIRECTORY, 0, r.links);
    if (*fd >= 0) return STATUS_SUCCESS;
    return errno == ENOENT ? MissingStatus(rootFd, r.path) : errno == ENOTDIR ? STATUS_NOT_A_DIRECTORY : StatusFromErrno(errno);
  }

  // O_NONBLOCK keeps the open of a pipe from waiting for its other end; Create clears it once the
  // kind is known. A replacing open needs a writable descriptor for the later ftruncate, even when
  // no write access was asked for.
  const int flags = O_NONBLOCK | (((r.access & kWriteData) || replaces) ? O_RDWR : O_RDONLY);
  const bool mayCreate = r.disposition != FILE_OPEN && r.disposition != FILE_OVERWRITE;
  // Opening and exclusive creation are separate steps, so that the caller learns which one
  // happened. With FILE_OPEN_IF, a file that appears between them gives ENOENT, then EEXIST, and
  // the second round opens it. If both rounds lose, the answer is a name collision.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (r.disposition != FILE_CREATE) {
      *fd = OpenBeneath(rootFd, r.path, flags, 0, r.links);
      *information = FILE_OPENED;
      if (*fd >= 0) return STATUS_SUCCESS;
      if (errno == ELOOP && r.links == Links::Refuse) return OpenLinkItself(rootFd, r, replaces, fd);
      // Opening a directory for writing gives EISDIR. Unless the caller insisted on a
      // non-directory or wants to replace it, it is opened again read-only.
      if (errno == EISDIR && !(r.options & FILE_NON_DIRECTORY_FILE) && !replaces) {
        *fd = OpenBeneath(rootFd, r.path, O_RDONLY | O_DIRECTORY, 0, r.links);  // a directory opened without saying so
        if (*fd >= 0) return STATUS_SUCCESS;
      }
      if (errno != ENOENT || !mayCreate) {
        return errno == ENOENT ? MissingStatus(rootFd, r.path) : StatusFromErrno(errno);
      }
    }
    *fd = OpenBeneath(rootFd, r.path, flags | O_CREAT | O_EXCL, 0666, r.links);
    *information = FILE_CREATED;
    if (*fd >= 0) return STATUS_SUCCESS;
    // The last name is about to be made, so ENOENT here can only mean that something before it is
    // missing.
    if (errno == ENOENT) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (errno != EEXIST || r.disposition == FILE_CREATE) return StatusFromErrno(errno);
    // Someone made it between the two opens: open it after all.
  }
  return STATUS_OBJECT_NAME_COLLISION;
}

// Takes back a file or directory that this open made and could not finish.
void RemoveCreated(int rootFd, const std::string& path, bool directory) {
  ParentBeneath parent(rootFd, path);
  if (parent.Fd() >= 0) ::unlinkat(parent.Fd(), parent.Leaf().c_str(), directory ? AT_REMOVEDIR : 0);
}

// The requestor whose rights decide the open, when the create asks for it; nullptr lets the kernel's open pass.
const zv::CallerIdentity* RequestorToCheck(PIO_STACK_LOCATION stack) {
  if (!(stack->Flags & SL_FORCE_ACCESS_CHECK)) return nullptr;
  const PIO_SECURITY_CONTEXT security = stack->Parameters.Create.SecurityContext;
  if (security == nullptr || security->AccessState == nullptr) return nullptr;
  return security->AccessState->SubjectSecurityContext.Requestor;
}

// Judges the status of the open descriptor rather than of a name, so what is checked is what was
// opened. A link passes only when the caller asked to open the link itself.
NTSTATUS CheckKind(const struct stat& st, ULONG options) {
  if (S_ISDIR(st.st_mode)) return (options & FILE_NON_DIRECTORY_FILE) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_SUCCESS;
  const bool linkItself = S_ISLNK(st.st_mode) && (options & FILE_OPEN_REPARSE_POINT);
  if (!S_ISREG(st.st_mode) && !linkItself) return STATUS_ACCESS_DENIED;  // devices, pipes and sockets are not files here
  return (options & FILE_DIRECTORY_FILE) ? STATUS_NOT_A_DIRECTORY : STATUS_SUCCESS;
}

// st_blocks counts units of 512 bytes whatever the file system's block size: a 5000-byte file on
// two 4096-byte blocks has 16 of them, an allocation of 8192. Create calls this under the volume's
// lock.
void SetSizes(Fcb& fcb, const struct stat& st) {
  fcb.FileSize.QuadPart = st.st_size;
  fcb.ValidDataLength.QuadPart = st.st_size;
  fcb.AllocationSize.QuadPart = static_cast<LONGLONG>(st.st_blocks) * 512;
}

NTSTATUS OpenVolume(Volume& volume, PIRP irp, const Request& r, HandleClaim& claim) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  auto ccb = std::make_unique<Ccb>();
  ccb->Access = r.access;
  if (r.access & FILE_READ_DATA) {
    // Reads of the volume read the block device under its directory, unbuffered; without one they fail.
    struct stat st {};
    if (::fstat(volume.Backing.RootFd, &st) == 0) ccb->Fd = zv::OpenBlockDeviceForReads(st.st_dev);
    ccb->Unbuffered = ccb->Direct = ccb->Fd >= 0;
  }
  // From here on the Ccb may own a descriptor that its deletion does not close, so each refusal
  // goes through this.
  const auto refuse = [&](NTSTATUS status) {
    if (ccb->Fd >= 0) ::close(ccb->Fd);
    return CompleteRequest(irp, status);
  };
  {
    std::lock_guard<std::mutex> g(volume.Lock);
    if (!claim.Current()) return refuse(STATUS_VOLUME_DISMOUNTED);
    if (!IoIsFileObjectIgnoringSharing(file)) {
      // The last argument makes the check count the open as well when it succeeds. ShareCounted
      // remembers that, so that Cleanup takes off only what was added.
      NTSTATUS status = IoCheckShareAccess(r.access, r.share, file, &volume.VolumeFcb.Share, TRUE);
      if (!NT_SUCCESS(status)) return refuse(status);
      ccb->ShareCounted = true;
    }
    // Cleanup lowers Handles, while Close lowers References and OpenFiles. The volume's own handle
    // count is not raised here: the claim already stands for it, and the open keeps it.
    ++volume.VolumeFcb.Handles;
    ++volume.VolumeFcb.References;
    ++volume.OpenFiles;
    ccb->Generation = claim.Keep();
  }
  // FsContext is untyped, so the cast settles which address is stored: that of the header within
  // the Fcb.
  file->FsContext = static_cast<PFSRTL_ADVANCED_FCB_HEADER>(&volume.VolumeFcb);
  file->FsContext2 = ccb.release();
  file->Vpb = &volume.Backing.Vpb;
  file->Flags |= FO_VOLUME_OPEN;
  return CompleteRequest(irp, STATUS_SUCCESS, FILE_OPENED);
}

}  // namespace

NTSTATUS Create(Volume& volume, PIRP irp, HandleClaim& claim) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  if (file == nullptr) return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  if (!volume.Backing.MediaPresent) return CompleteRequest(irp, STATUS_NO_MEDIA_IN_DEVICE);
  Request r;
  // The top eight bits hold the disposition and the rest the options: 0x01000040 is FILE_OPEN with
  // FILE_NON_DIRECTORY_FILE.
  r.disposition = stack->Parameters.Create.Options >> 24;
  r.options = stack->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
  r.access = stack->Parameters.Create.SecurityContext != nullptr ? stack->Parameters.Create.SecurityContext->DesiredAccess : 0;
  r.share = stack->Parameters.Create.ShareAccess;
  r.links = (r.options & FILE_OPEN_REPARSE_POINT) ? Links::Refuse : Links::Follow;
  if (r.disposition > FILE_MAXIMUM_DISPOSITION || (r.options & FILE_OPEN_BY_FILE_ID) ||
      (stack->Flags & SL_OPEN_TARGET_DIRECTORY)) {
    return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  }
  if ((r.options & FILE_DELETE_ON_CLOSE) && !(r.access & DELETE)) return CompleteRequest(irp, STATUS_ACCESS_DENIED);
  // Only an empty name with no related file means the volume. A lone backslash is the root
  // directory and takes the ordinary way.
  if (file->FileName.Length == 0 && file->RelatedFileObject == nullptr) return OpenVolume(volume, irp, r, claim);
  NTSTATUS status = PathOf(volume, file, &r.path);
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  if (r.path.empty() && r.disposition != FILE_OPEN && r.disposition != FILE_OPEN_IF) {
    return CompleteRequest(irp, STATUS_ACCESS_DENIED);  // the root is neither made nor replaced
  }

  int fd = -1;
  ULONG_PTR information = FILE_OPENED;
  // Only the disk open runs with the requestor's rights; the checks and bookkeeping after it work
  // on the resulting descriptor. The callback stores its result in status, which is replaced when
  // the callback could not be run.
  const zv::CallerIdentity* requestor = RequestorToCheck(stack);
  if (requestor == nullptr) {
    status = OpenOnDisk(volume.Backing.RootFd, r, &fd, &information);
  } else if (!RunAsRequestor(*requestor, [&] { status = OpenOnDisk(volume.Backing.RootFd, r, &fd, &information); })) {
    status = STATUS_ACCESS_DENIED;  // the requestor's rights cannot be taken on, so none are granted
  }
  if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
  struct stat st {};
  if (::fstat(fd, &st) != 0) status = StatusFromErrno(errno);
  if (NT_SUCCESS(status)) status = CheckKind(st, r.options);
  // An existing file keeps its owner, group and mode. A new one that cannot take the requested
  // ones is removed again, as the caller is told that the create failed.
  if (NT_SUCCESS(status) && information == FILE_CREATED) {
    status = ApplyLxAttributes(fd, irp->AssociatedIrp.SystemBuffer, stack->Parameters.Create.EaLength);
    if (!NT_SUCCESS(status)) RemoveCreated(volume.Backing.RootFd, r.path, S_ISDIR(st.st_mode));
  }
  if (!NT_SUCCESS(status)) {
    ::close(fd);
    return CompleteRequest(irp, status);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  auto ccb = std::make_unique<Ccb>();
  ccb->Fd = fd;
  ccb->Access = r.access;
  ccb->DeleteOnClose = (r.options & FILE_DELETE_ON_CLOSE) != 0;
  ccb->Unbuffered = (r.options & FILE_NO_INTERMEDIATE_BUFFERING) != 0;
  // O_DIRECT where the file system has it; elsewhere (tmpfs) the transfers stay buffered but keep the rules.
  ccb->Direct = ccb->Unbuffered && S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_DIRECT) == 0;

  Fcb* fcb = nullptr;
  {
    std::lock_guard<std::mutex> g(volume.Lock);
    // Device and inode are the key, so two hard links to one file meet in the same Fcb and share
    // its sharing state. Lookup and insertion happen under one hold of the lock, or two opens
    // could each make an Fcb.
    auto found = volume.Files.find({st.st_dev, st.st_ino});
    std::unique_ptr<Fcb> fresh;
    if (!claim.Current()) {
      status = STATUS_VOLUME_DISMOUNTED;  // the table is another generation's
    } else if (found != volume.Files.end()) {
      fcb = found->second;
      if (fcb->DeletePending) status = STATUS_DELETE_PENDING;
    } else {
      fresh = std::make_unique<Fcb>(true);
      fcb = fresh.get();
      fcb->Dev = st.st_dev;
      fcb->Ino = st.st_ino;
      fcb->Directory = S_ISDIR(st.st_mode);
    }
    if (NT_SUCCESS(status) && !IoIsFileObjectIgnoringSharing(file)) {
      status = IoCheckShareAccess(r.access, r.share, file, &fcb->Share, TRUE);
      ccb->ShareCounted = NT_SUCCESS(status);
    }
    // A file that FILE_OVERWRITE_IF has just made is empty already and must stay reported as
    // FILE_CREATED, so only one that was opened is replaced.
    const bool replace = information == FILE_OPENED && (r.disposition == FILE_SUPERSEDE ||
                                                        r.disposition == FILE_OVERWRITE ||
                                                        r.disposition == FILE_OVERWRITE_IF);
    if (NT_SUCCESS(status) && replace) {
      // Only once the share check let the open in.
      if (::ftruncate(fd, 0) != 0 || ::fstat(fd, &st) != 0) {
        status = StatusFromErrno(errno);
        // The share check has already counted this open, and no Cleanup will follow a failed
        // create to take it off.
        if (ccb->ShareCounted) IoRemoveShareAccess(file, &fcb->Share);
      } else {
        information = r.disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
      }
    }
    if (!NT_SUCCESS(status)) {
      ::close(fd);
      return CompleteRequest(irp, status);
    }
    // The table gets a new Fcb only when nothing can fail any more; until then fresh owns it and
    // deletes it on each early return.
    if (fresh != nullptr) {
      volume.Files[{st.st_dev, st.st_ino}] = fresh.release();
      fcb->InTable = true;
    }
    fcb->Path = r.path;  // the name it was last reached by
    SetSizes(*fcb, st);
    ++fcb->Handles;
    ++fcb->References;
    ++volume.OpenFiles;
    ccb->Generation = claim.Keep();
  }
  file->FsContext = static_cast<PFSRTL_ADVANCED_FCB_HEADER>(fcb);
  file->FsContext2 = ccb.release();
  file->Vpb = &volume.Backing.Vpb;
  return CompleteRequest(irp, STATUS_SUCCESS, information);
}

}  // namespace zvnt::hostfs
