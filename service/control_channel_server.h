// CControlChannelServer: the service's end of a small request channel for other processes. A client takes
// the mutex base + "_mutex", writes its request into the block base + "_mmf", sets base + "_start" and waits
// for base + "_complete"; a worker thread hands each request to the owner's handler and writes its answer
// back. The server creates the four objects itself when it first starts, so that only the process that serves
// makes them (not every program run that constructs the service object): a name that exists already may
// belong to someone waiting to read or forge requests, so the channel then stays closed.
#pragma once

#include "common/handle_holder.h"
#include "common/worker_thread.h"
#include "platform/base/win_types.h"
#include "service/control_channel_block.h"

#include <functional>
#include <string>

namespace zv {

class CControlChannelServer {
 public:
  // The handler sees at most CONTROL_CHANNEL_DATA_BYTES of data, copied out of the block.
  using Handler = std::function<ULONG(ULONG command, const BYTE* data, ULONG dataSize)>;

  template <class Owner>
  CControlChannelServer(LPCWSTR baseName, Owner* owner, ULONG (Owner::*handler)(ULONG, const BYTE*, ULONG))
      : CControlChannelServer(baseName, [owner, handler](ULONG command, const BYTE* data, ULONG dataSize) {
          return (owner->*handler)(command, data, dataSize);
        }) {}
  CControlChannelServer(LPCWSTR baseName, Handler handler);
  ~CControlChannelServer();
  CControlChannelServer(const CControlChannelServer&) = delete;
  CControlChannelServer& operator=(const CControlChannelServer&) = delete;

  // Makes the objects on the first call; then starts answering requests (a running worker is stopped first),
  // unless the channel is not ready.
  void Start();
  // Stops the worker; a request made afterwards waits until the next Start.
  void Stop();
  // The channel's four objects were made by this server and the block is mapped.
  bool IsReady() const { return m_block != nullptr && m_requestEvent && m_answerEvent; }

  // How long creation waits for the mutex, and how often the worker looks at its stop event.
  static constexpr DWORD MUTEX_WAIT_MS = 5000;
  static constexpr DWORD SERVE_WAIT_MS = 1000;

 private:
  void CreateObjects();
  int Serve(int argument);
  void Answer();

  std::u16string m_baseName;
  Handler m_handler;
  bool m_created = false;
  HandleHolder m_mutex;
  HandleHolder m_requestEvent;
  HandleHolder m_answerEvent;
  HandleHolder m_mapping;
  ControlChannelBlock* m_block = nullptr;
  CWorkerThread m_worker;  // last, so that it ends before anything it uses goes
};

}  // namespace zv
