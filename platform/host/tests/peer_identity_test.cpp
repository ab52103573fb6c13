/*
 * Checks how the process at the other end of a Unix socket becomes a caller identity. Credentials
 * read from a socket, or written by hand in a table, go together with an optional admin group into
 * IdentityOf, which copies the ids and decides whether the caller is privileged. The group's id is
 * looked up by name, and an unknown name gives no id.
 */
#include "platform/host/peer_identity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

using zv::IdentityOf;
using zv::PeerCredentials;

TEST(PeerIdentity, RootAndAdminGroupMembersArePrivileged) {
  constexpr gid_t admin = 4242;
  // User 0 is privileged whatever the group. Others need the admin group as primary or
  // supplementary group, and the last row shows that membership in 4242 counts for nothing while
  // no admin group is set.
  const struct {
    PeerCredentials peer;
    std::optional<gid_t> adminGroup;
    bool privileged;
    const char* why;
  } cases[] = {
      {{0, 0, {}}, std::nullopt, true, "root without an admin group"},
      {{0, 100, {}}, admin, true, "root outside the admin group"},
      {{1000, 1000, {}}, std::nullopt, false, "user without an admin group"},
      {{1000, 1000, {27, 100}}, admin, false, "user outside the admin group"},
      {{1000, admin, {}}, admin, true, "admin group as primary group"},
      {{1000, 1000, {27, admin}}, admin, true, "admin group as supplementary group"},
      {{1000, admin, {admin}}, std::nullopt, false, "no admin group configured"},
  };
  for (const auto& c : cases) {
    const zv::CallerIdentity identity = IdentityOf(c.peer, c.adminGroup);
    EXPECT_EQ(identity.Uid, c.peer.Uid) << c.why;
    EXPECT_EQ(identity.Gid, c.peer.Gid) << c.why;  // files are opened with them for the caller
    EXPECT_EQ(identity.Groups, std::vector<ULONG>(c.peer.Groups.begin(), c.peer.Groups.end())) << c.why;
    EXPECT_EQ(identity.Privileged, c.privileged) << c.why;
  }
}

TEST(PeerIdentity, CredentialsComeFromTheKernel) {
  int fds[2];
  // Both ends belong to this process, so the peer seen from either end is the test itself and its
  // own ids are the expected answer.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  const auto peer = zv::PeerCredentialsOf(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->Uid, ::getuid());
  EXPECT_EQ(peer->Gid, ::getgid());
  // The first call returns just the number of groups. The second fills the list and returns how
  // many it wrote.
  std::vector<gid_t> mine(static_cast<std::size_t>(::getgroups(0, nullptr)));
  mine.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(mine.size()), mine.data())));
  auto theirs = peer->Groups;
  // Neither list promises an order, so both are sorted before they are compared.
  std::sort(mine.begin(), mine.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(theirs, mine);
}

TEST(PeerIdentity, UnknownGroupNameHasNoId) {
  EXPECT_FALSE(zv::GroupIdOf("zv-no-such-group-here"));
  EXPECT_FALSE(zv::GroupIdOf(""));
  // Id 0 is a real answer here, which is why a missing group is an empty optional and not a zero.
  EXPECT_EQ(zv::GroupIdOf("root"), std::optional<gid_t>(0));
}
