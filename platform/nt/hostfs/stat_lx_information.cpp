// FileStatLxInformation: identity, times and sizes with the POSIX owner, group and mode, from one statx.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/base/posix_file_facts.h"
#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/statx_times.h"

namespace zvnt::hostfs {

// The caller supplies the access mask, and it goes into the record as it is. The record is cleared
// first, so a field not set below reads as zero.
void StatLx(const struct statx& st, ACCESS_MASK access, FILE_STAT_LX_INFORMATION* info) {
  *info = {};
  info->FileId.QuadPart = static_cast<LONGLONG>(st.stx_ino);
  info->CreationTime = CreationTicksOf(st);
  info->LastAccessTime = TicksOf(st.stx_atime);
  info->LastWriteTime = TicksOf(st.stx_mtime);
  info->ChangeTime = TicksOf(st.stx_ctime);
  // statx counts in units of 512 bytes whatever the block size of the file system: 8 blocks give
  // 4096.
  info->AllocationSize.QuadPart = static_cast<LONGLONG>(st.stx_blocks) * 512;
  info->EndOfFile.QuadPart = static_cast<LONGLONG>(st.stx_size);
  // FileAttributesOf takes a struct stat, so one is made with the mode alone; the attributes can
  // rest on nothing else here.
  struct stat mode {};
  mode.st_mode = st.stx_mode;
  info->FileAttributes = zv::FileAttributesOf(mode);
  info->NumberOfLinks = st.stx_nlink;
  info->EffectiveAccess = access;
  info->LxFlags = LX_FILE_METADATA_HAS_UID | LX_FILE_METADATA_HAS_GID | LX_FILE_METADATA_HAS_MODE;
  info->LxUid = st.stx_uid;
  info->LxGid = st.stx_gid;
  info->LxMode = st.stx_mode;
  info->LxDeviceIdMajor = st.stx_rdev_major;
  info->LxDeviceIdMinor = st.stx_rdev_minor;
}

}  // namespace zvnt::hostfs
