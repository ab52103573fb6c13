/*
 * Win32 events built on the shared sync objects. SetEvent and ResetEvent hand their change to
 * ChangeEvent, which finds the object and applies the change under its state lock.
 */
#include "platform/win32/sync_api.h"
#include "platform/win32/sync_object.h"

using namespace zv::win32;

namespace {

template <class Change>
BOOL ChangeEvent(HANDLE handle, Change change) {
  auto event = SyncObjectOf(handle, ObjectKind::Event);
  if (!event) return FALSE;
  StateLock lock(event->Header());
  // Without the lock the header must not be changed, so the call fails and the event keeps its
  // state.
  if (!lock.Held()) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  change(event->Header());
  return TRUE;
}

}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  SharedSegment::Creation creation;
  creation.init = [manualReset, initialState](ObjectHeader& h) {
    h.manualReset = manualReset ? 1 : 0;
    h.signalled = initialState ? 1 : 0;
  };
  return CreateSyncObject(ObjectKind::Event, name, security, std::move(creation), false);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return OpenSyncObject(ObjectKind::Event, name); }

BOOL SetEvent(HANDLE event) {
  return ChangeEvent(event, [](ObjectHeader& h) {
    // The flag is set before the announcement, so whoever it reaches finds the event signalled.
    h.signalled = 1;
    AnnounceChange(h);
  });
}

BOOL ResetEvent(HANDLE event) {
  return ChangeEvent(event, [](ObjectHeader& h) { h.signalled = 0; });
}
