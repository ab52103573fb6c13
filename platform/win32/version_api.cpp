/*
 * Answers version queries for the file of the running program, from the version among its
 * compiled-in resources. BlockOf does the checks and builds a block afresh on each call; one
 * function reports its size and another copies it into the caller's buffer. VerQueryValueW then
 * works on that buffer alone, recognising it by the tag at its start. Nothing is kept between
 * calls.
 */
#include "platform/win32/version_api.h"

#include "platform/win32/module_api.h"
#include "platform/win32/path_resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// A version block: a tag that VerQueryValueW checks, then the fixed information.
struct VersionBlock {
  DWORD tag;
  DWORD size;
  VS_FIXEDFILEINFO fixed;
};
// 8 bytes of header and 52 of fixed information, with no padding; VerQueryValueW relies on the
// offset of 8.
static_assert(sizeof(VersionBlock) == 60);
static_assert(offsetof(VersionBlock, fixed) == 8);

constexpr DWORD kBlockTag = 0x5256565A;  // "ZVVR"

// Compares device and inode, not text, so a link or another spelling of the path still matches. If
// either file cannot be examined they count as different.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The version of the file when it is the running program and the program has one; ERROR_* set otherwise.
std::optional<VersionBlock> BlockOf(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  DWORD error = ERROR_SUCCESS;
  const auto path = zv::win32::ResolvePath(fileName, &error);
  if (!path) {
    SetLastError(error);
    return std::nullopt;
  }
  struct stat st {};
  // Comes before the resource check so that a missing file gives its own error rather than
  // ERROR_RESOURCE_TYPE_NOT_FOUND.
  if (::stat(path->c_str(), &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return std::nullopt;
  }
  const auto resources = zv::win32::ProgramResources();
  if (!resources->version || !SameFile(*path, zv::win32::ProgramFilePath())) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  const auto& v = *resources->version;
  // Starts as all zeros, so the flags, OS, subtype and date fields that are not set below read as
  // 0.
  VersionBlock block{};
  block.tag = kBlockTag;
  block.size = sizeof(VersionBlock);
  block.fixed.dwSignature = VS_FFI_SIGNATURE;
  block.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  block.fixed.dwFileVersionMS = block.fixed.dwProductVersionMS = (DWORD(v[0]) << 16) | v[1];
  block.fixed.dwFileVersionLS = block.fixed.dwProductVersionLS = (DWORD(v[2]) << 16) | v[3];
  block.fixed.dwFileType = VFT_APP;
  return block;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
  if (handle) *handle = 0;
  return BlockOf(fileName) ? sizeof(VersionBlock) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD /*handle*/, DWORD length, LPVOID data) {
  const auto block = BlockOf(fileName);
  if (!block) return FALSE;
  // The block is copied whole or not at all; a buffer larger than 60 bytes is accepted.
  if (!data || length < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, &*block, sizeof(VersionBlock));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length) return FALSE;
  DWORD tag = 0;
  // Copied out byte by byte because the caller's buffer need not be aligned for a DWORD.
  std::memcpy(&tag, block, sizeof(tag));
  // The literal is a single backslash. The pointer handed out leads into the caller's own block,
  // so it is valid only as long as that buffer.
  if (tag != kBlockTag || std::u16string_view(subBlock) != u"\\") return FALSE;
  *buffer = const_cast<BYTE*>(static_cast<const BYTE*>(block) + offsetof(VersionBlock, fixed));
  *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}
