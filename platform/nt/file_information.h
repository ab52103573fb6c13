// What a create asks of a file system (dispositions and options), and the records of the file information
// classes that the driver queries and sets.
#pragma once

#include "platform/base/file_attribute_flags.h"
#include "platform/nt/kernel_types.h"

// Dispositions.
constexpr ULONG FILE_SUPERSEDE = 0;
constexpr ULONG FILE_OPEN = 1;
constexpr ULONG FILE_CREATE = 2;
constexpr ULONG FILE_OPEN_IF = 3;
constexpr ULONG FILE_OVERWRITE = 4;
constexpr ULONG FILE_OVERWRITE_IF = 5;
constexpr ULONG FILE_MAXIMUM_DISPOSITION = 5;

// Create options.
constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
constexpr ULONG FILE_WRITE_THROUGH = 0x00000002;
constexpr ULONG FILE_SEQUENTIAL_ONLY = 0x00000004;
constexpr ULONG FILE_NO_INTERMEDIATE_BUFFERING = 0x00000008;
constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x00000010;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
constexpr ULONG FILE_DELETE_ON_CLOSE = 0x00001000;
constexpr ULONG FILE_OPEN_BY_FILE_ID = 0x00002000;
// A symbolic link met at the end of the name opens as itself, and none is followed on the way.
constexpr ULONG FILE_OPEN_REPARSE_POINT = 0x00200000;
constexpr ULONG FILE_VALID_OPTION_FLAGS = 0x00FFFFFF;

// FSCTL_GET_REPARSE_POINT's answer for a symbolic link: the tag, the bytes that follow the first eight, a
// version, and the link's target as the link holds it (not terminated).
constexpr ULONG IO_REPARSE_TAG_LX_SYMLINK = 0xA000001D;
constexpr ULONG LX_SYMLINK_VERSION = 2;
struct LX_SYMLINK_REPARSE_BUFFER {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  ULONG Version;
  CHAR Target[1];
};
static_assert(offsetof(LX_SYMLINK_REPARSE_BUFFER, ReparseDataLength) == 4);
static_assert(offsetof(LX_SYMLINK_REPARSE_BUFFER, Version) == 8);
static_assert(offsetof(LX_SYMLINK_REPARSE_BUFFER, Target) == 12);

constexpr ACCESS_MASK FILE_LIST_DIRECTORY = 0x0001;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
constexpr ACCESS_MASK FILE_EXECUTE = 0x0020;
constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;
constexpr ACCESS_MASK FILE_GENERIC_WRITE = 0x00120116;

struct FILE_BASIC_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40);
static_assert(offsetof(FILE_BASIC_INFORMATION, LastWriteTime) == 16);
static_assert(offsetof(FILE_BASIC_INFORMATION, FileAttributes) == 32);

struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24);
static_assert(offsetof(FILE_STANDARD_INFORMATION, EndOfFile) == 8);
static_assert(offsetof(FILE_STANDARD_INFORMATION, DeletePending) == 20);

struct FILE_INTERNAL_INFORMATION {
  LARGE_INTEGER IndexNumber;
};
static_assert(sizeof(FILE_INTERNAL_INFORMATION) == 8);

struct FILE_NAME_INFORMATION {
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];
};
static_assert(offsetof(FILE_NAME_INFORMATION, FileName) == 4);

struct FILE_RENAME_INFORMATION {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;  // bytes
  WCHAR FileName[1];
};
static_assert(offsetof(FILE_RENAME_INFORMATION, RootDirectory) == 8);
static_assert(offsetof(FILE_RENAME_INFORMATION, FileNameLength) == 16);
static_assert(offsetof(FILE_RENAME_INFORMATION, FileName) == 20);

// A new name for the file beside the ones it has: the rename record, read as a link.
using FILE_LINK_INFORMATION = FILE_RENAME_INFORMATION;

struct FILE_DISPOSITION_INFORMATION {
  BOOLEAN DeleteFile;
};

// FILE_DISPOSITION_POSIX_SEMANTICS: the name goes at once; opens already made keep the file until they close.
struct FILE_DISPOSITION_INFORMATION_EX {
  ULONG Flags;
};
constexpr ULONG FILE_DISPOSITION_DO_NOT_DELETE = 0x0;
constexpr ULONG FILE_DISPOSITION_DELETE = 0x1;
constexpr ULONG FILE_DISPOSITION_POSIX_SEMANTICS = 0x2;

struct FILE_END_OF_FILE_INFORMATION {
  LARGE_INTEGER EndOfFile;
};

struct FILE_POSITION_INFORMATION {
  LARGE_INTEGER CurrentByteOffset;
};

// FileStatLxInformation: the file's identity, times and sizes with its POSIX owner, group and mode.
constexpr ULONG LX_FILE_METADATA_HAS_UID = 0x1;
constexpr ULONG LX_FILE_METADATA_HAS_GID = 0x2;
constexpr ULONG LX_FILE_METADATA_HAS_MODE = 0x4;

struct FILE_STAT_LX_INFORMATION {
  LARGE_INTEGER FileId;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG FileAttributes;
  ULONG ReparseTag;
  ULONG NumberOfLinks;
  ACCESS_MASK EffectiveAccess;
  ULONG LxFlags;
  ULONG LxUid;
  ULONG LxGid;
  ULONG LxMode;
  ULONG LxDeviceIdMajor;
  ULONG LxDeviceIdMinor;
};
static_assert(sizeof(FILE_STAT_LX_INFORMATION) == 96);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, ChangeTime) == 32);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, EndOfFile) == 48);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, FileAttributes) == 56);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, NumberOfLinks) == 64);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, LxFlags) == 72);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, LxUid) == 76);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, LxGid) == 80);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, LxMode) == 84);
static_assert(offsetof(FILE_STAT_LX_INFORMATION, LxDeviceIdMinor) == 92);
