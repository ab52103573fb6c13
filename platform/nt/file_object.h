// File objects: one per open of a file or device. A file system points FsContext at the stream's FCB, which
// begins with its common FCB header (fcb_header.h).
#pragma once

#include "platform/nt/device_object.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/sync_event.h"

enum FILE_INFORMATION_CLASS {
  FileDirectoryInformation = 1,
  FileFullDirectoryInformation = 2,
  FileBothDirectoryInformation = 3,
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FileInternalInformation = 6,
  FileEaInformation = 7,
  FileAccessInformation = 8,
  FileNameInformation = 9,
  FileRenameInformation = 10,
  FileLinkInformation = 11,
  FileNamesInformation = 12,
  FileDispositionInformation = 13,
  FilePositionInformation = 14,
  FileAllocationInformation = 19,
  FileEndOfFileInformation = 20,
  FileNetworkOpenInformation = 34,
  FileIdBothDirectoryInformation = 37,
  FileDispositionInformationEx = 64,
  FileStatLxInformation = 70,
};

constexpr ULONG FO_SYNCHRONOUS_IO = 0x00000002;
constexpr ULONG FO_ALERTABLE_IO = 0x00000004;
constexpr ULONG FO_NO_INTERMEDIATE_BUFFERING = 0x00000008;
constexpr ULONG FO_WRITE_THROUGH = 0x00000010;
constexpr ULONG FO_STREAM_FILE = 0x00000100;
constexpr ULONG FO_DIRECT_DEVICE_OPEN = 0x00000800;
constexpr ULONG FO_NAMED_PIPE = 0x00001000;
constexpr ULONG FO_MAILSLOT = 0x00002000;
constexpr ULONG FO_CLEANUP_COMPLETE = 0x00004000;
constexpr ULONG FO_TEMPORARY_FILE = 0x00008000;
constexpr ULONG FO_DELETE_ON_CLOSE = 0x00010000;
constexpr ULONG FO_HANDLE_CREATED = 0x00040000;
constexpr ULONG FO_FILE_FAST_IO_READ = 0x00080000;
constexpr ULONG FO_VOLUME_OPEN = 0x00400000;

// The byte offset of a read or write that means "at the file object's current position".
constexpr LONGLONG FILE_USE_FILE_POINTER_POSITION = -2;  // HighPart -1, LowPart 0xFFFFFFFE
constexpr LONGLONG FILE_WRITE_TO_END_OF_FILE = -1;        // HighPart -1, LowPart 0xFFFFFFFF

struct FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // the device the open was addressed to, referenced
  PVPB Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  PVOID SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  FILE_OBJECT* RelatedFileObject;
  BOOLEAN ReadAccess;
  BOOLEAN WriteAccess;
  BOOLEAN DeleteAccess;
  BOOLEAN SharedRead;
  BOOLEAN SharedWrite;
  BOOLEAN SharedDelete;
  ULONG Flags;
  UNICODE_STRING FileName;
  LARGE_INTEGER CurrentByteOffset;
  KEVENT Event;
  BOOLEAN IgnoreSharing;  // opened with IO_IGNORE_SHARE_ACCESS_CHECK
};
using PFILE_OBJECT = FILE_OBJECT*;

extern POBJECT_TYPE* IoFileObjectType;

inline BOOLEAN IoIsFileObjectIgnoringSharing(PFILE_OBJECT file) { return file->IgnoreSharing; }

// The device that requests for the file go to: the top of the stack of its mounted volume, or of its device.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file);

namespace zvnt {
// A file object for an open of `device` that the I/O manager has not sent yet. Once the open succeeded and
// FO_HANDLE_CREATED is set, closing its last handle sends IRP_MJ_CLEANUP and its last reference IRP_MJ_CLOSE.
// Its FileName buffer (from pool) and its reference on RelatedFileObject go with it.
PFILE_OBJECT CreateFileObject(PDEVICE_OBJECT device);
}  // namespace zvnt
