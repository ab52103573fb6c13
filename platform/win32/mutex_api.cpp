/*
 * Creates, opens and releases mutexes on top of the shared sync objects; ownership is kept in the
 * object's shared state and changed here under its StateLock.
 */
#include "platform/win32/sync_api.h"
#include "platform/win32/sync_object.h"

using namespace zv::win32;

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCWSTR name) {
  SharedSegment::Creation creation;
  // The hooks are set only when the caller asks to own the mutex from the start.
  if (initialOwner) {
    creation.init = OwnAtCreation;
    creation.undo = DisownAtDiscard;
  }
  return CreateSyncObject(ObjectKind::Mutex, name, security, std::move(creation), initialOwner != FALSE);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return OpenSyncObject(ObjectKind::Mutex, name); }

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = SyncObjectOf(mutex, ObjectKind::Mutex);
  if (!object) return FALSE;
  StateLock lock(object->Header());
  if (!lock.Held()) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // Runs under the state lock and before the release, so ownership is judged after a dead owner
  // has been dealt with.
  ReapDeadOwner(*object);
  if (!ReleaseOwnership(*object)) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
