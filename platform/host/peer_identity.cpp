/*
 * Turns a connected socket into the identity its requests are judged by. The kernel supplies the
 * ids and groups of the peer, a configured group name is resolved to its id, and the two are
 * combined into the privileged flag. A lookup that fails gives nullopt, not partial credentials.
 */
#include "platform/host/peer_identity.h"

#include <grp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zv {

std::optional<PeerCredentials> PeerCredentialsOf(int socketFd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return std::nullopt;
  PeerCredentials peer;
  peer.Uid = cred.uid;
  peer.Gid = cred.gid;
  // The kernel says how much room the group list needs when the first guess is short.
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      peer.Groups = std::move(groups);
      return peer;
    }
    if (errno != ERANGE) return std::nullopt;
    // The call leaves the needed size in bytes: 100 groups need 400, which gives 101 entries for
    // the second and last attempt.
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return std::nullopt;
}

std::optional<gid_t> GroupIdOf(const std::string& groupName) {
  if (groupName.empty()) return std::nullopt;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int rc = ::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 4);
  }
  // The result is null for an unknown name and also for a lookup that failed.
  if (!found) return std::nullopt;
  return found->gr_gid;
}

CallerIdentity IdentityOf(const PeerCredentials& peer, std::optional<gid_t> adminGroup) {
  CallerIdentity identity;
  identity.Uid = peer.Uid;
  identity.Gid = peer.Gid;
  identity.Groups.assign(peer.Groups.begin(), peer.Groups.end());
  // The primary group is compared on its own, as it need not be among the supplementary ones.
  // Without an admin group only uid 0 is privileged.
  identity.Privileged =
      peer.Uid == 0 ||
      (adminGroup && (peer.Gid == *adminGroup ||
                      std::find(peer.Groups.begin(), peer.Groups.end(), *adminGroup) != peer.Groups.end()));
  return identity;
}

}  // namespace zv
