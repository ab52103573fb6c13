// Who is at the other end of the control socket: the peer's credentials from the kernel, and the caller
// identity the control requests are judged by. Privileged = root or a member of the admin group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/caller_identity.h"

namespace zv {

struct PeerCredentials {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;  // supplementary groups
};

// The credentials the peer connected with; nullopt when the kernel will not tell them.
std::optional<PeerCredentials> PeerCredentialsOf(int socketFd);

std::optional<gid_t> GroupIdOf(const std::string& groupName);

CallerIdentity IdentityOf(const PeerCredentials& peer, std::optional<gid_t> adminGroup);

}  // namespace zv
