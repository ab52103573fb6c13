/*
 * Checks who may use a named object and with which file mode and group it is created. Two tests
 * feed tables to the pure decisions, AccessForNewObject and MayAdopt, and run under any user. The
 * others need root: they create real objects, or plant files under /dev/shm as another user, and
 * watch what the create and open calls make of them. Whether an object is still held matters as
 * much as who owns it, so some tests fork a child that takes on another user id while the parent
 * stays root.
 */
#include "platform/host/admin_group.h"
#include "platform/win32/object_access.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/tests/handle_guard.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <string>

using namespace zv::win32;
using zvtest::Handle;

namespace {

// Plain numeric ids; the system calls used here take them without a matching account.
constexpr uid_t kCaller = 1000;
constexpr uid_t kStranger = 4242;
constexpr uid_t kAnotherUser = 4343;
constexpr gid_t kAdmins = 27;

// Dereferences the parse result unchecked, so it is meant for well-formed names only.
ObjectName Named(const char16_t* name) {
  DWORD error = 0;
  return *ParseObjectName(name, &error);
}

// Path of the file behind a named object, for tests that inspect it, plant it or change its owner
// without going through the API.
std::string ShmPath(const char16_t* name) { return "/dev/shm/" + Named(name).file; }

// Security attributes whose access list is present but null, which in Win32 means access for
// everybody. The attributes point at the descriptor in the same struct, so a copy would still
// refer to the original's descriptor.
struct NullDacl {
  NullDacl() {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  }
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
};

class ObjectAccessFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users and groups";
    // Names the admin group for this root, which AdminGroupId relies on later. The temporary
    // stream is closed at the end of the statement, so the text is on disk before a test starts.
    std::ofstream(zv::AdminGroupConfigPath()) << "adm\n";
  }
  zvtest::PrivateRoot m_root;
};

}  // namespace

TEST(ObjectAccess, ModeOfNewObjectsFollowsDescriptorAndName) {
  NullDacl nullDacl;
  SECURITY_DESCRIPTOR plain{};
  InitializeSecurityDescriptor(&plain, SECURITY_DESCRIPTOR_REVISION);
  SECURITY_ATTRIBUTES plainAttributes{sizeof(SECURITY_ATTRIBUTES), &plain, FALSE};
  // Without a null access list the mode is 0600. With one it is 0660 for the admin group, or 0600
  // when there is no such group. Only certain global names go up to 0666, and they too need the
  // null access list: ZenvaroNonIdleEvent without attributes stays at 0600.
  const struct { const char16_t* name; SECURITY_ATTRIBUTES* security; bool hasAdmins; mode_t mode; bool toAdmins; } cases[] = {
      {u"Global\\ZenvaroNonIdleEvent", &nullDacl.attributes, true, 0666, false},
      {u"Global\\ZenvaroCacheNowEvent", &nullDacl.attributes, true, 0666, false},
      {u"Global\\ZenvaroCacheBuilderStat", &nullDacl.attributes, true, 0666, false},
      {u"Global\\ZenvaroCacheBuilderStatMutex", &nullDacl.attributes, true, 0666, false},
      {u"Global\\ZenvaroNonIdleEvent", nullptr, true, 0600, false},
      {u"ZenvaroNonIdleEvent", &nullDacl.attributes, true, 0660, true},  // only the global one is for everybody
      {u"Global\\ZenvaroControlChanel_mutex", &nullDacl.attributes, true, 0660, true},
      {u"Global\\ZenvaroControlChanel_mutex", &nullDacl.attributes, false, 0600, false},
      {u"STAT_ZENVARO_MUTEX", &plainAttributes, true, 0600, false},
  };
  for (const auto& c : cases) {
    const auto access = AccessForNewObject(Named(c.name), c.security,
                                           c.hasAdmins ? std::optional<gid_t>(kAdmins) : std::nullopt);
    EXPECT_EQ(access.mode, c.mode) << std::string(c.name, c.name + 20);
    EXPECT_EQ(access.group.has_value(), c.toAdmins);
  }
}

TEST(ObjectAccess, OnlyObjectsInTheFormTheirNameAllowsAreTakenOver) {
  const char16_t* open = u"Global\\ZenvaroCacheNowEvent";
  const char16_t* closed = u"Global\\ZenvaroControlChanel_mutex";
  // An open name asks for the full 0666, whoever owns the file. A closed name asks for the caller
  // or root as owner, no rights for others, and group rights only for the admin group; so 0604 is
  // refused even on the caller's own file.
  const struct { const char16_t* name; ObjectOwnership existing; bool adopted; } cases[] = {
      {open, {kStranger, kStranger, 0666}, true},
      {open, {kStranger, kStranger, 0644}, false},
      {closed, {kStranger, kStranger, 0666}, false},  // pre-made by someone else
      {closed, {kStranger, kStranger, 0600}, false},
      {closed, {kCaller, kCaller, 0600}, true},
      {closed, {0, kAdmins, 0660}, true},
      {closed, {0, kStranger, 0660}, false},  // group access for a group other than the admins
      {closed, {kCaller, kCaller, 0604}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayAdopt(Named(c.name), c.existing, kCaller, kAdmins), c.adopted)
        << std::string(c.name, c.name + 20) << " uid " << c.existing.uid << " mode " << std::oct << c.existing.mode;
  }
}

TEST_F(ObjectAccessFiles, CreatedFilesCarryTheirModeAndGroup) {
  NullDacl nullDacl;
  // The three handles stay open through the checks, because the files are to be looked at while
  // their objects are alive.
  Handle open(CreateEventW(&nullDacl.attributes, TRUE, FALSE, u"Global\\ZenvaroNonIdleEvent"));
  Handle closed(CreateMutexW(&nullDacl.attributes, FALSE, u"Global\\ZenvaroControlChanel_mutex"));
  Handle own(CreateEventW(nullptr, FALSE, FALSE, u"Zenvaro Single Instance"));
  const struct { const char16_t* name; mode_t mode; gid_t group; } cases[] = {
      {u"Global\\ZenvaroNonIdleEvent", 0666, 0},
      {u"Global\\ZenvaroControlChanel_mutex", 0660, *zv::AdminGroupId()},
      {u"Zenvaro Single Instance", 0600, 0},
  };
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(stat(ShmPath(c.name).c_str(), &st), 0);
    // Compared as a whole, so a umask cutting 0666 down to 0644 would be noticed.
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(st.st_gid, c.group);
  }
}

TEST_F(ObjectAccessFiles, AnotherUsersObjectIsRefusedLiveOrStale) {
  // Live: somebody holds it, but the file is not ours.
  Handle live(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Private"));
  // Only the owner changes while the handle above stays open. The test runs as root, whom file
  // modes do not stop, so the refusal has to come from an ownership check of the implementation.
  ASSERT_EQ(chown(ShmPath(u"Global\\Private").c_str(), kStranger, kStranger), 0);
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\Private"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Stale: made by another user before anybody else came; nobody holds it.
  const std::string path = ShmPath(u"Global\\Squatted");
  // O_EXCL makes sure that the test plants this file itself and does not pick up one left behind.
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kStranger, kStranger), 0);
  close(fd);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Squatted"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);  // refused, not taken over or removed
  // No handle stands for this file, so the test has to remove it.
  unlink(path.c_str());
}

TEST_F(ObjectAccessFiles, AStaleObjectOpenToAllIsReplaced) {
  const std::string path = ShmPath(u"Global\\ZenvaroCacheNowEvent");
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kStranger, kStranger), 0);
  // The mode given to open is reduced by the umask; fchmod sets the exact 0666 that an open name
  // requires.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  // Content that is no event: the create call below has to replace it and not read a state from
  // it.
  ASSERT_EQ(write(fd, "garbage", 7), 7);
  close(fd);
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\ZenvaroCacheNowEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);  // nobody holds it: it does not exist
  NullDacl nullDacl;
  Handle event(CreateEventW(&nullDacl.attributes, TRUE, FALSE, u"Global\\ZenvaroCacheNowEvent"));
  ASSERT_TRUE(event);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The new event is unset, as asked for, whatever the old file held.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST_F(ObjectAccessFiles, AStaleObjectOfAnotherUserIsRebuiltInPlaceWhenItCannotBeRemoved) {
  // Left by a user whose program was not the last to close it: nobody else may unlink it from /dev/shm.
  const char16_t* name = u"Global\\ZenvaroNonIdleEvent";
  const std::string path = ShmPath(name);
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kStranger, kStranger), 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  ASSERT_EQ(ftruncate(fd, 8192), 0);
  close(fd);

  // Only the child gives up root; the parent needs it afterwards to remove the stranger's file.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The child leaves through _exit with a code for each step, which also skips the cleanup of
    // the test objects it inherited.
    if (setgid(kAnotherUser) != 0 || setuid(kAnotherUser) != 0) _exit(10);
    NullDacl nullDacl;
    HANDLE event = CreateEventW(&nullDacl.attributes, TRUE, FALSE, name);
    if (!event) _exit(11);
    if (GetLastError() != ERROR_SUCCESS) _exit(12);
    if (!SetEvent(event) || WaitForSingleObject(event, 0) != WAIT_OBJECT_0) _exit(13);
    struct stat st {};
    // The owner is still the stranger, which shows that the file was rebuilt in place and not
    // replaced by a new one.
    _exit(stat(path.c_str(), &st) == 0 && st.st_uid == kStranger ? 0 : 14);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  // Polls for about thirty seconds, so a child stuck on the stale object cannot hang the test run.
  for (int i = 0; i < 3000 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still -1 means that the child never ended by itself. It is killed and reaped, and status keeps
  // the -1, which WIFEXITED does not accept, so the test fails below.
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  unlink(path.c_str());
}

TEST_F(ObjectAccessFiles, ACacheNowEventAnotherUserMadeIsRefusedWhileHeldAndReplacedOnceLeft) {
  NullDacl nullDacl;
  // One pipe tells the parent that the child holds its events, the other keeps the child alive
  // until the parent lets go.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // The child has to drop its own copy of this write end, or its read below would never see the
    // end of the pipe.
    close(release[1]);
    if (setgid(kAnotherUser) != 0 || setuid(kAnotherUser) != 0) _exit(10);
    // Both are open to all; only the build event is the service's alone.
    HANDLE squat = CreateEventW(&nullDacl.attributes, FALSE, TRUE, u"Global\\ZenvaroCacheNowEvent");
    HANDLE shared = CreateEventW(&nullDacl.attributes, TRUE, FALSE, u"Global\\ZenvaroNonIdleEvent");
    if (!squat || !shared) _exit(11);
    (void)!write(ready[1], "r", 1);
    char byte = 0;
    (void)!read(release[0], &byte, 1);  // until the parent closes its end, or dies
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Without this copy closed, a child that exits early would leave the read below waiting for
  // ever; now it returns 0 and the assertion fails.
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  SetLastError(0);
  // The mode would allow everybody in, but this event has to belong to the caller, so a live one
  // of another user is refused. The other event, further down, may be shared.
  EXPECT_EQ(CreateEventW(&nullDacl.attributes, TRUE, FALSE, u"Global\\ZenvaroCacheNowEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\ZenvaroCacheNowEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  {
    Handle shared(CreateEventW(&nullDacl.attributes, TRUE, FALSE, u"Global\\ZenvaroNonIdleEvent"));
    EXPECT_TRUE(shared);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }

  // Ends the child's read. It exits without closing its handles, so the event's file can be left
  // behind with no holder.
  close(release[1]);
  close(ready[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  // Nobody holds it any more: the service's own replaces it.
  Handle own(CreateEventW(&nullDacl.attributes, TRUE, FALSE, u"Global\\ZenvaroCacheNowEvent"));
  ASSERT_TRUE(own);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The child had made its event set and auto-reset; the timeout shows that this state was not
  // taken over.
  EXPECT_EQ(WaitForSingleObject(own.get(), 0), WAIT_TIMEOUT);
  struct stat st {};
  ASSERT_EQ(stat(ShmPath(u"Global\\ZenvaroCacheNowEvent").c_str(), &st), 0);
  // Root can remove the other user's file, so here the object is a new file of the caller and not
  // one rebuilt in place.
  EXPECT_EQ(st.st_uid, geteuid());
}
