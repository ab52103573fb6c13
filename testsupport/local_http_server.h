// A tiny HTTP server on 127.0.0.1 for tests: one thread with a listening socket that answers every request
// with the reply the test set, or holds the connection open without a word. It stops when destroyed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

class LocalHttpServer {
 public:
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  // What the following requests get: the status with the body.
  void Reply(std::string body, int status = 200);
  // The following requests get no answer; their connections stay open until the server stops.
  void NeverAnswer();
  // The request targets received so far ("/path?query"), in order.
  std::vector<std::string> requests() const;

 private:
  void Run();
  void Serve(int client);

  int m_listener = -1;
  int m_stopPipe[2] = {-1, -1};
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::string m_body;
  int m_status = 200;
  bool m_silent = false;
  std::vector<std::string> m_requests;
  std::vector<int> m_heldOpen;
  std::thread m_thread;
};

// A port on 127.0.0.1 held bound without listening while this object lives: connections are refused.
class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort();
  ~RefusingLoopbackPort();
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

  std::string url() const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace zvtest
