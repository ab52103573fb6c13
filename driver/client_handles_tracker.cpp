#include "driver/client_handles_tracker.h"

#include "driver/trace_channel.h"
#include "platform/nt/interlocked.h"

namespace {
PVOID Load(PVOID const volatile* slot) { return __atomic_load_n(slot, __ATOMIC_ACQUIRE); }
}  // namespace

void CClientHandlesTracker::Initialize(ULONG id) {
  for (ULONG i = 0; i < CLIENT_HANDLE_SLOTS; ++i) {
    m_objects[i] = nullptr;
    m_streams[i] = nullptr;
  }
  m_count = 0;
  m_id = id;
}

LONG CClientHandlesTracker::AddFileObject(PFILE_OBJECT file) {
  // A handle counted twice would outlive its one removal and keep the set from ever emptying.
  for (ULONG i = 0; i < CLIENT_HANDLE_SLOTS; ++i) {
    if (Load(&m_objects[i]) == file) return Count();
  }
  for (ULONG i = 0; i < CLIENT_HANDLE_SLOTS; ++i) {
    if (InterlockedCompareExchangePointer(&m_objects[i], file, nullptr) == nullptr) {
      InterlockedExchangePointer(&m_streams[i], file->FsContext);
      return InterlockedIncrement(&m_count);
    }
  }
  etrace.Write(TRACE_WARNING, "CClientHandlesTracker:AddFileObject: Too many objects for collection %lu\n", m_id);
  return 0;
}

LONG CClientHandlesTracker::RemoveFileObject(PFILE_OBJECT file) {
  if (Count() <= 0) return -1;
  for (ULONG i = 0; i < CLIENT_HANDLE_SLOTS; ++i) {
    if (Load(&m_objects[i]) != file) continue;
    // The stream goes first: once the object slot is free, another add may claim it and write its own.
    InterlockedExchangePointer(&m_streams[i], nullptr);
    if (InterlockedCompareExchangePointer(&m_objects[i], nullptr, file) == file) return InterlockedDecrement(&m_count);
  }
  return -1;
}

bool CClientHandlesTracker::ContainsFileObject(PFILE_OBJECT file) const {
  // Every slot is looked at: a freed slot may lie before occupied ones.
  const PVOID stream = file->FsContext;
  for (ULONG i = 0; i < CLIENT_HANDLE_SLOTS; ++i) {
    const PVOID held = Load(&m_objects[i]);
    if (held == nullptr) continue;
    if (held == file || (stream != nullptr && Load(&m_streams[i]) == stream)) return true;
  }
  return false;
}

LONG CClientHandlesTracker::Count() const { return __atomic_load_n(&m_count, __ATOMIC_ACQUIRE); }
