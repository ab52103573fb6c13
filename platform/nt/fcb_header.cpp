/*
 * Keeps a stream's filter contexts in a linked list on its advanced FCB header. Setup has to run
 * first, since it supplies the flag, the mutex and the empty list the other calls rely on. Insert,
 * lookup and remove then hold the fast mutex for one list operation each, while teardown drains
 * the list and passes each record to its free routine.
 */
#include "platform/nt/fcb_header.h"

namespace {

bool Matches(PFSRTL_PER_STREAM_CONTEXT context, PVOID ownerId, PVOID instanceId) {
  // A null instanceId is a wildcard: it matches each record of the owner.
  return context->OwnerId == ownerId && (instanceId == nullptr || context->InstanceId == instanceId);
}

PFSRTL_PER_STREAM_CONTEXT Find(PFSRTL_ADVANCED_FCB_HEADER header, PVOID ownerId, PVOID instanceId) {
  for (LIST_ENTRY* link = header->FilterContexts.Flink; link != &header->FilterContexts; link = link->Flink) {
    auto* context = CONTAINING_RECORD(link, FSRTL_PER_STREAM_CONTEXT, Links);
    if (Matches(context, ownerId, instanceId)) return context;
  }
  return nullptr;
}

}  // namespace

void FsRtlSetupAdvancedHeader(PFSRTL_ADVANCED_FCB_HEADER header, PFAST_MUTEX fastMutex) {
  // Both flag fields are OR-ed into, so the caller must have given them their initial values
  // before this.
  header->Flags |= FSRTL_FLAG_ADVANCED_HEADER;
  header->Flags2 |= FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS;
  header->Version = FSRTL_FCB_HEADER_V0;
  header->FastMutex = fastMutex;
  InitializeListHead(&header->FilterContexts);
}

NTSTATUS FsRtlInsertPerStreamContext(PFSRTL_ADVANCED_FCB_HEADER header, PFSRTL_PER_STREAM_CONTEXT context) {
  if (!(header->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS)) return STATUS_INVALID_DEVICE_REQUEST;
  ExAcquireFastMutex(header->FastMutex);
  // Inserting at the head makes Find meet the newest record first. Duplicates of owner and
  // instance are not rejected; the newer one hides the older until it is removed.
  InsertHeadList(&header->FilterContexts, &context->Links);
  ExReleaseFastMutex(header->FastMutex);
  return STATUS_SUCCESS;
}

PFSRTL_PER_STREAM_CONTEXT FsRtlLookupPerStreamContextInternal(PFSRTL_ADVANCED_FCB_HEADER header, PVOID ownerId,
                                                             PVOID instanceId) {
  ExAcquireFastMutex(header->FastMutex);
  PFSRTL_PER_STREAM_CONTEXT found = Find(header, ownerId, instanceId);
  // The lock protects the search only, so the record's lifetime after this is up to the caller.
  ExReleaseFastMutex(header->FastMutex);
  return found;
}

PFSRTL_PER_STREAM_CONTEXT FsRtlRemovePerStreamContext(PFSRTL_ADVANCED_FCB_HEADER header, PVOID ownerId,
                                                      PVOID instanceId) {
  if (!(header->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS)) return nullptr;
  ExAcquireFastMutex(header->FastMutex);
  PFSRTL_PER_STREAM_CONTEXT found = Find(header, ownerId, instanceId);
  if (found != nullptr) RemoveEntryList(&found->Links);
  ExReleaseFastMutex(header->FastMutex);
  return found;
}

void FsRtlTeardownPerStreamContexts(PFSRTL_ADVANCED_FCB_HEADER header) {
  for (;;) {
    // The lock is retaken for each record, so a free routine may use this list itself.
    ExAcquireFastMutex(header->FastMutex);
    PFSRTL_PER_STREAM_CONTEXT context = nullptr;
    if (!IsListEmpty(&header->FilterContexts)) {
      context = CONTAINING_RECORD(RemoveHeadList(&header->FilterContexts), FSRTL_PER_STREAM_CONTEXT, Links);
    }
    ExReleaseFastMutex(header->FastMutex);
    if (context == nullptr) return;
    // The free routine runs outside the lock: it may release what the filter keeps with the record.
    context->FreeCallback(context);
  }
}
