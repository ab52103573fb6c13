/*
 * Turns event and mutex segments into handles and back: creating and opening share one insertion
 * step that wraps the segment in a SyncObject, and a lookup checks the kind before handing it out.
 */
#include "platform/win32/error_codes.h"
#include "platform/win32/object_open.h"
#include "platform/win32/sync_object.h"

namespace zv::win32 {

namespace {

HANDLE InsertSyncObject(std::shared_ptr<SharedSegment> segment, ObjectKind kind) {
  return segment ? InsertHandle(std::make_shared<SyncObject>(std::move(segment), kind)) : nullptr;
}

}  // namespace

std::shared_ptr<SyncObject> SyncObjectOf(HANDLE handle, ObjectKind kind) {
  auto object = LookupHandleAs<SyncObject>(handle);
  if (!object || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

HANDLE OpenSyncObject(ObjectKind kind, LPCWSTR name) {
  bool created = false;
  return InsertSyncObject(CreateOrOpenObject(kind, name, nullptr, nullptr, &created), kind);
}

HANDLE CreateSyncObject(ObjectKind kind, LPCWSTR name, const SECURITY_ATTRIBUTES* security,
                        SharedSegment::Creation creation, bool ownedAtCreation) {
  bool created = false;
  auto segment = CreateOrOpenObject(kind, name, security, &creation, &created);
  // Only a mutex this call really created is kept mapped here; for a name that existed,
  // ownedAtCreation has no effect. This must precede the move of segment below.
  if (segment && created && ownedAtCreation) KeepMappedWhileOwned(segment);
  return InsertSyncObject(std::move(segment), kind);
}

}  // namespace zv::win32
