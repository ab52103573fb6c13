/*
 * One thread waits on the listening socket and a stop pipe and serves one connection at a time.
 * The reply, the silent flag and the recorded requests are shared with the test's thread under
 * m_mutex, and each request takes the reply set at the moment its head has been read. The
 * destructor wakes the thread through the pipe and joins it before closing anything.
 */
#include "testsupport/local_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zvtest {

namespace {

// Bounds each single wait for more bytes, so a head that comes in pieces may take longer in total.
constexpr int kReadLimitMs = 2000;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A socket bound to 127.0.0.1 on a port the system picks, and that port.
int BindLoopback(int& port) {
  // Close-on-exec keeps the socket out of programs that a test starts meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for the test server");
  // Port 0 asks the system to pick; getsockname then overwrites the address with the port it
  // chose.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("the test server cannot bind to 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string UrlOf(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The request head, read until its blank line within kReadLimitMs; empty when it does not come.
std::string ReadHead(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd waiting{client, POLLIN, 0};
    if (::poll(&waiting, 1, kReadLimitMs) <= 0) return {};
    const ssize_t n = ::read(client, buffer, sizeof(buffer));
    if (n <= 0) return {};
    head.append(buffer, static_cast<size_t>(n));
  }
  return head;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a client that has
    // gone away an error here instead of a SIGPIPE that ends the test program.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

LocalHttpServer::LocalHttpServer() {
  m_listener = BindLoopback(m_port);
  if (::listen(m_listener, 16) != 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
    ::close(m_listener);
    throw std::runtime_error("the test server cannot listen");
  }
  // Started last, because Run uses the listener and the pipe at once.
  m_thread = std::thread([this] { Run(); });
}

LocalHttpServer::~LocalHttpServer() {
  // The byte ends the endless poll in Run. After the join no other thread touches the descriptors
  // or m_heldOpen, so they are closed without the lock.
  [[maybe_unused]] const ssize_t ignored = ::write(m_stopPipe[1], "x", 1);
  m_thread.join();
  for (const int fd : m_heldOpen) ::close(fd);
  ::close(m_listener);
  ::close(m_stopPipe[0]);
  ::close(m_stopPipe[1]);
}

std::string LocalHttpServer::url() const { return UrlOf(m_port); }

void LocalHttpServer::Reply(std::string body, int status) {
  std::lock_guard lock(m_mutex);
  m_body = std::move(body);
  m_status = status;
  // A new reply also ends an earlier NeverAnswer.
  m_silent = false;
}

void LocalHttpServer::NeverAnswer() {
  std::lock_guard lock(m_mutex);
  m_silent = true;
}

std::vector<std::string> LocalHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void LocalHttpServer::Run() {
  for (;;) {
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so a stop wins over a connection that is still waiting.
    if (fds[1].revents) return;
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) Serve(client);
  }
}

void LocalHttpServer::Serve(int client) {
  // Read before taking the lock, so a slow client does not block Reply or requests.
  const std::string head = ReadHead(client);
  const size_t start = head.find(' ');
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, and the 6 characters from 4 on are
  // recorded. Without two spaces nothing is recorded, but the client is still answered or held.
  const size_t end = start == std::string::npos ? start : head.find(' ', start + 1);
  std::string body;
  int status = 200;
  {
    std::lock_guard lock(m_mutex);
    if (end != std::string::npos) m_requests.push_back(head.substr(start + 1, end - start - 1));
    if (m_silent) {
      // The descriptor now belongs to m_heldOpen, and the destructor closes it.
      m_heldOpen.push_back(client);
      return;
    }
    // Copied so that the sending below runs without the lock.
    body = m_body;
    status = m_status;
  }
  WriteAll(client, "HTTP/1.1 " + std::to_string(status) + " Fixture\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ::close(client);
}

RefusingLoopbackPort::RefusingLoopbackPort() : m_fd(BindLoopback(m_port)) {}

RefusingLoopbackPort::~RefusingLoopbackPort() { ::close(m_fd); }

std::string RefusingLoopbackPort::url() const { return UrlOf(m_port); }

}  // namespace zvtest
