// The record of a directory query (IRP_MN_QUERY_DIRECTORY) with FileIdBothDirectoryInformation: one per entry,
// each at an 8-byte boundary, chained by NextEntryOffset (0 on the last).
#pragma once

#include "platform/nt/kernel_types.h"

struct FILE_ID_BOTH_DIR_INFORMATION {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;  // bytes
  ULONG EaSize;
  CCHAR ShortNameLength;
  WCHAR ShortName[12];
  LARGE_INTEGER FileId;
  WCHAR FileName[1];
};
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, EndOfFile) == 40);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileAttributes) == 56);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileNameLength) == 60);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortNameLength) == 68);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortName) == 70);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId) == 96);
static_assert(offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104);
