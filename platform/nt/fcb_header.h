// The FCB header a file system puts at the start of every stream's control block (FsContext of its file
// objects), and the per-stream filter contexts hung on the advanced form of it: a filter attaches one record
// of its own to a stream and finds it again from any file object of that stream by (owner, instance).
#pragma once

#include "platform/nt/eresource.h"
#include "platform/nt/fast_mutex.h"
#include "platform/nt/file_object.h"

enum FAST_IO_POSSIBLE { FastIoIsNotPossible = 0, FastIoIsPossible = 1, FastIoIsQuestionable = 2 };

constexpr UCHAR FSRTL_FLAG_ADVANCED_HEADER = 0x40;
constexpr UCHAR FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS = 0x02;
constexpr UCHAR FSRTL_FCB_HEADER_V0 = 0x00;

struct FSRTL_COMMON_FCB_HEADER {
  CSHORT NodeTypeCode;
  CSHORT NodeByteSize;
  UCHAR Flags;
  UCHAR IsFastIoPossible;  // FAST_IO_POSSIBLE
  UCHAR Flags2;
  UCHAR Reserved : 4;
  UCHAR Version : 4;
  PERESOURCE Resource;
  PERESOURCE PagingIoResource;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER FileSize;
  LARGE_INTEGER ValidDataLength;
};
using PFSRTL_COMMON_FCB_HEADER = FSRTL_COMMON_FCB_HEADER*;

struct FSRTL_ADVANCED_FCB_HEADER : FSRTL_COMMON_FCB_HEADER {
  PFAST_MUTEX FastMutex;      // guards FilterContexts
  LIST_ENTRY FilterContexts;  // FSRTL_PER_STREAM_CONTEXT records, newest first
};
using PFSRTL_ADVANCED_FCB_HEADER = FSRTL_ADVANCED_FCB_HEADER*;

struct FSRTL_PER_STREAM_CONTEXT;
using PFREE_FUNCTION_STREAM_CONTEXT = void (*)(PVOID context);

struct FSRTL_PER_STREAM_CONTEXT {
  LIST_ENTRY Links;
  PVOID OwnerId;
  PVOID InstanceId;
  PFREE_FUNCTION_STREAM_CONTEXT FreeCallback;  // called with the record when the stream is torn down
};
using PFSRTL_PER_STREAM_CONTEXT = FSRTL_PER_STREAM_CONTEXT*;

// What a file system does when it builds a stream's header: advanced form, filter contexts supported.
void FsRtlSetupAdvancedHeader(PFSRTL_ADVANCED_FCB_HEADER header, PFAST_MUTEX fastMutex);

inline void FsRtlInitPerStreamContext(PFSRTL_PER_STREAM_CONTEXT context, PVOID ownerId, PVOID instanceId,
                                      PFREE_FUNCTION_STREAM_CONTEXT freeCallback) {
  context->OwnerId = ownerId;
  context->InstanceId = instanceId;
  context->FreeCallback = freeCallback;
}

inline bool FsRtlSupportsPerStreamContexts(PFILE_OBJECT file) {
  auto* header = static_cast<PFSRTL_ADVANCED_FCB_HEADER>(file->FsContext);
  return header != nullptr && (header->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS) != 0;
}

// STATUS_INVALID_DEVICE_REQUEST when the stream does not support filter contexts.
NTSTATUS FsRtlInsertPerStreamContext(PFSRTL_ADVANCED_FCB_HEADER header, PFSRTL_PER_STREAM_CONTEXT context);
// The newest record of the owner (and of the instance, unless instanceId is nullptr), or nullptr.
PFSRTL_PER_STREAM_CONTEXT FsRtlLookupPerStreamContextInternal(PFSRTL_ADVANCED_FCB_HEADER header, PVOID ownerId,
                                                             PVOID instanceId);
inline PFSRTL_PER_STREAM_CONTEXT FsRtlLookupPerStreamContext(PFSRTL_ADVANCED_FCB_HEADER header, PVOID ownerId,
                                                             PVOID instanceId) {
  if (!(header->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS) || IsListEmpty(&header->FilterContexts)) {
    return nullptr;
  }
  return FsRtlLookupPerStreamContextInternal(header, ownerId, instanceId);
}
// Takes the record out of the stream without calling its free routine; nullptr when there is none.
PFSRTL_PER_STREAM_CONTEXT FsRtlRemovePerStreamContext(PFSRTL_ADVANCED_FCB_HEADER header, PVOID ownerId,
                                                      PVOID instanceId);
// What a file system calls when it frees the stream: every record is taken out and its free routine runs.
void FsRtlTeardownPerStreamContexts(PFSRTL_ADVANCED_FCB_HEADER header);
