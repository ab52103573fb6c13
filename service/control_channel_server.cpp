/*
 * Answers requests from other processes through one shared memory block. Start makes the named
 * objects on its first call and launches the worker, which sleeps until the request event or the
 * stop event is set. For each request it runs the handler on a private copy, puts the result where
 * the command stood and then signals the answer event.
 */
#include "service/control_channel_server.h"

#include "common/null_dacl_security_attributes.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/sync_api.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zv {

namespace {

// The object only when this call made it.
HANDLE NewObjectOnly(HANDLE handle) {
  // Creating a name already in use succeeds and hands back the existing object; only the last
  // error tells, so it is read before any other call.
  if (handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

CControlChannelServer::CControlChannelServer(LPCWSTR baseName, Handler handler)
    : m_baseName(baseName), m_handler(std::move(handler)), m_worker(this, &CControlChannelServer::Serve, 0) {}

CControlChannelServer::~CControlChannelServer() {
  // The worker uses the block, so it is stopped before the view is unmapped.
  Stop();
  if (m_block != nullptr) UnmapViewOfFile(m_block);
}

void CControlChannelServer::CreateObjects() {
  NullDaclSecurityAttributes security;
  m_mutex.Set(NewObjectOnly(CreateMutexW(security.Get(), FALSE, (m_baseName + u"_mutex").c_str())));
  if (!m_mutex) return;
  // Both events reset themselves: one signal lets one wait through.
  m_requestEvent.Set(NewObjectOnly(CreateEventW(security.Get(), FALSE, FALSE, (m_baseName + u"_start").c_str())));
  m_answerEvent.Set(NewObjectOnly(CreateEventW(security.Get(), FALSE, FALSE, (m_baseName + u"_complete").c_str())));
  // Held until the block is zeroed, so a client that takes the mutex first cannot have its request
  // wiped. An abandoned mutex is owned too and must be released likewise.
  const DWORD taken = WaitForSingleObject(m_mutex.Get(), MUTEX_WAIT_MS);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED_0) return;
  m_mapping.Set(NewObjectOnly(CreateFileMappingW(INVALID_HANDLE_VALUE, security.Get(), PAGE_READWRITE, 0,
                                                 sizeof(ControlChannelBlock), (m_baseName + u"_mmf").c_str())));
  if (m_mapping) {
    m_block = static_cast<ControlChannelBlock*>(
        MapViewOfFile(m_mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(ControlChannelBlock)));
    if (m_block != nullptr) std::memset(m_block, 0, sizeof(ControlChannelBlock));
  }
  ReleaseMutex(m_mutex.Get());
}

void CControlChannelServer::Start() {
  if (!m_created) {
    // Set before the attempt: a failed creation is not repeated by a later Start.
    m_created = true;
    CreateObjects();
  }
  if (IsReady()) m_worker.Start();
}

void CControlChannelServer::Stop() { m_worker.Stop(); }

int CControlChannelServer::Serve(int) {
  const HANDLE waits[2] = {m_requestEvent.Get(), m_worker.GetStopEvent()};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, waits, FALSE, SERVE_WAIT_MS);
    if (result == WAIT_TIMEOUT) continue;
    // The stop event or a failed wait ends the thread. If both events are set, the lower index
    // wins and the request is answered first.
    if (result != WAIT_OBJECT_0) return 0;
    Answer();
  }
}

void CControlChannelServer::Answer() {
  // The client may go on writing the block: the handler gets a copy of its own, its size within the data.
  ControlChannelBlock request;
  std::memcpy(&request, m_block, sizeof request);
  const ULONG size = std::min<ULONG>(request.DataSize, CONTROL_CHANNEL_DATA_BYTES);
  const ULONG result = m_handler(request.Command, request.Data, size);
  // Only Command goes back; changes the handler makes to its copy of Data never reach the client.
  std::memcpy(reinterpret_cast<BYTE*>(m_block) + offsetof(ControlChannelBlock, Command), &result, sizeof result);
  SetEvent(m_answerEvent.Get());
}

}  // namespace zv
