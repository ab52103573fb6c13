// The address of an AF_UNIX socket file. A path too long for sockaddr_un is reached through a descriptor of
// its folder (/proc/self/fd/N/name), so private roots deep in a build tree still work.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>

namespace zv {

class UnixSocketAddress {
 public:
  // The address, or nullopt with the errno value in *error.
  static std::optional<UnixSocketAddress> For(const std::string& path, int* error);

  UnixSocketAddress(UnixSocketAddress&& other) noexcept;
  UnixSocketAddress& operator=(UnixSocketAddress&&) = delete;
  UnixSocketAddress(const UnixSocketAddress&) = delete;
  ~UnixSocketAddress();

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
  socklen_t Size() const { return sizeof m_addr; }
  // The path as the address spells it, for chmod, stat and unlink.
  const char* Path() const { return m_addr.sun_path; }

 private:
  UnixSocketAddress() = default;
  sockaddr_un m_addr{};
  int m_dirFd = -1;
};

}  // namespace zv
