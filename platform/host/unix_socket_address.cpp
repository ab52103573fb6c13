/*
 * Fills a sockaddr_un from a path, going through an open descriptor of the folder when the path is
 * too long. The object owns that descriptor, and the address works only while it is open.
 */
#include "platform/host/unix_socket_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv {

std::optional<UnixSocketAddress> UnixSocketAddress::For(const std::string& path, int* error) {
  UnixSocketAddress address;
  address.m_addr.sun_family = AF_UNIX;
  constexpr std::size_t room = sizeof address.m_addr.sun_path;
  std::string spelled = path;
  // The array also holds the closing zero: with 108 bytes, 107 characters fit.
  if (spelled.size() >= room) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    address.m_dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (address.m_dirFd < 0) {
      *error = errno;
      return std::nullopt;
    }
    spelled = "/proc/self/fd/" + std::to_string(address.m_dirFd) + "/" + path.substr(slash + 1);
  }
  // The file name alone may still be too long.
  if (spelled.size() >= room) {
    *error = ENAMETOOLONG;
    return std::nullopt;
  }
  std::memcpy(address.m_addr.sun_path, spelled.c_str(), spelled.size() + 1);
  return address;
}

UnixSocketAddress::UnixSocketAddress(UnixSocketAddress&& other) noexcept
    : m_addr(other.m_addr), m_dirFd(other.m_dirFd) {
  // Leaves one owner to close the descriptor.
  other.m_dirFd = -1;
}

UnixSocketAddress::~UnixSocketAddress() {
  if (m_dirFd >= 0) ::close(m_dirFd);
}

}  // namespace zv
