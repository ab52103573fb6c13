/*
 * Tests the control channel server from a client's side, through four named objects: a mutex, a
 * shared block, a request event and an answer event. Client opens those objects, writes a request
 * into the block, signals it and reads the result back. Owner stands behind the server as its
 * handler and keeps what it was given, so a test can compare both ends. The later tests put
 * objects under the same names first and expect the server to stay closed without touching them.
 */
#include "service/control_channel_server.h"

#include "common/handle_holder.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/object_name.h"
#include "platform/win32/sync_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char16_t kBase[] = u"Global\\ZenvaroControlChanel";
// Long enough for any machine to answer; the waits that expect no answer end with a time-out either way.
constexpr DWORD kAnswerWaitMs = 10000;
// A passing run sits this wait out in full when the server is stopped, so its length adds directly
// to the test's time.
constexpr DWORD kNoAnswerWaitMs = 50;

std::u16string Name(const char16_t* suffix) { return std::u16string(kBase) + suffix; }

struct Seen {
  ULONG command;
  std::vector<BYTE> data;
};

// Records what the handler was given and answers the command plus one.
class Owner {
 public:
  // Runs on another thread than the test, which is blocked in Ask meanwhile, hence the lock around
  // seen. dataSize is taken at its word, so the server must have cut it to the block's size before
  // calling.
  ULONG Handle(ULONG command, const BYTE* data, ULONG dataSize) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back({command, std::vector<BYTE>(data, data + dataSize)});
    // The result must differ from the command because both travel at offset 4: for command 5, an
    // untouched block would read back 5, not 6.
    return command + 1;
  }
  std::mutex lock;
  std::vector<Seen> seen;
};

// A client as the exchange fixes it: mutex, block, request event, answer event.
class Client {
 public:
  // Opens and never creates, so without a serving server the holders stay empty and Opened is
  // false.
  Client() {
    m_mutex.Set(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, Name(u"_mutex").c_str()));
    m_request.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, Name(u"_start").c_str()));
    m_answer.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, Name(u"_complete").c_str()));
    m_mapping.Set(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Name(u"_mmf").c_str()));
    if (m_mapping) m_block = static_cast<BYTE*>(MapViewOfFile(m_mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  }
  ~Client() {
    if (m_block) UnmapViewOfFile(m_block);
  }
  bool Opened() const { return m_mutex && m_request && m_answer && m_block; }

  // The result, or nothing when no answer came within `wait`.
  std::optional<ULONG> Ask(ULONG command, ULONG dataSize, const std::vector<BYTE>& data, DWORD wait) {
    // The mutex is held across the whole exchange because there is one block for all clients. It
    // is released after a time-out too, with the request still in the block.
    EXPECT_EQ(WaitForSingleObject(m_mutex.Get(), kAnswerWaitMs), WAIT_OBJECT_0);
    std::memcpy(m_block + 4, &command, 4);
    // The announced size goes out unchecked and independent of data.size(), so a test can claim
    // more than the block holds; only the copy below is limited.
    std::memcpy(m_block + 8, &dataSize, 4);
    if (!data.empty())
      std::memcpy(m_block + 12, data.data(), std::min<std::size_t>(data.size(), zv::CONTROL_CHANNEL_DATA_BYTES));
    // Signalled last: once the event is set, the server may read the block at once.
    SetEvent(m_request.Get());
    std::optional<ULONG> result = Answer(wait);
    ReleaseMutex(m_mutex.Get());
    return result;
  }
  // Usable without Ask, to collect the answer to a request that is already in the block.
  std::optional<ULONG> Answer(DWORD wait) {
    if (WaitForSingleObject(m_answer.Get(), wait) != WAIT_OBJECT_0) return std::nullopt;
    ULONG value;
    std::memcpy(&value, m_block + 4, 4);
    return value;
  }

 private:
  zv::HandleHolder m_mutex, m_request, m_answer, m_mapping;
  BYTE* m_block = nullptr;
};

// Servers are locals of the test bodies, so they are gone before m_owner, which they point to.
class ControlChannelTest : public ::testing::Test {
 protected:
  zvtest::PrivateRoot m_root;
  Owner m_owner;
};

TEST_F(ControlChannelTest, AnswersEveryRequestWithTheHandlersResultAndAtMostTheBlocksData) {
  zv::CControlChannelServer server(kBase, &m_owner, &Owner::Handle);
  EXPECT_FALSE(server.IsReady());  // nothing is made before it serves
  EXPECT_FALSE(Client().Opened());
  server.Start();
  ASSERT_TRUE(server.IsReady());
  Client client;
  ASSERT_TRUE(client.Opened());

  std::vector<BYTE> full(zv::CONTROL_CHANNEL_DATA_BYTES);
  // The pattern repeats only after 256 bytes (byte 37 is 259, stored as 3), so data copied from a
  // slightly wrong offset shows up.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<BYTE>(i * 7);
  struct Case {
    ULONG command;
    ULONG dataSize;
    std::size_t expectedSize;
  } cases[] = {
      {1, 0, 0},
      {0x222000, 16, 16},
      {7, zv::CONTROL_CHANNEL_DATA_BYTES, zv::CONTROL_CHANNEL_DATA_BYTES},
      {8, zv::CONTROL_CHANNEL_DATA_BYTES + 1, zv::CONTROL_CHANNEL_DATA_BYTES},  // past the block: clamped
      {9, 0xFFFFFFFF, zv::CONTROL_CHANNEL_DATA_BYTES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataSize);
    EXPECT_EQ(client.Ask(c.command, c.dataSize, full, kAnswerWaitMs), c.command + 1);
    std::lock_guard<std::mutex> hold(m_owner.lock);
    ASSERT_FALSE(m_owner.seen.empty());
    EXPECT_EQ(m_owner.seen.back().command, c.command);
    EXPECT_EQ(m_owner.seen.back().data, std::vector<BYTE>(full.begin(), full.begin() + c.expectedSize));
  }
}

TEST_F(ControlChannelTest, StoppedServerLeavesARequestWaitingUntilItStartsAgain) {
  zv::CControlChannelServer server(kBase, &m_owner, &Owner::Handle);
  server.Start();
  Client client;
  ASSERT_TRUE(client.Opened());
  EXPECT_EQ(client.Ask(5, 0, {}, kAnswerWaitMs), 6u);
  server.Stop();
  // Times out, yet leaves command 8 in the block; the 9 expected below cannot be a leftover of the
  // earlier 6.
  EXPECT_EQ(client.Ask(8, 0, {}, kNoAnswerWaitMs), std::nullopt);

  server.Start();  // the request event stayed set: the request in the block is answered now
  EXPECT_EQ(client.Answer(kAnswerWaitMs), 9u);
}

// Takes one of the four names per round, so a single foreign object must be enough to keep the
// server from becoming ready.
TEST_F(ControlChannelTest, NamesThatExistAlreadyKeepTheChannelClosed) {
  for (const char16_t* suffix : {u"_mutex", u"_start", u"_complete", u"_mmf"}) {
    SCOPED_TRACE(std::string(suffix, suffix + std::char_traits<char16_t>::length(suffix)));
    const std::u16string name = Name(suffix);
    zv::HandleHolder squatter;
    BYTE* planted = nullptr;
    if (name.ends_with(u"_mutex")) squatter.Set(CreateMutexW(nullptr, FALSE, name.c_str()));
    else if (name.ends_with(u"_mmf")) {
      squatter.Set(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str()));
      planted = static_cast<BYTE*>(MapViewOfFile(squatter.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
      ASSERT_NE(planted, nullptr);
      // A non-zero fill, so that clearing the block would show as well as writing a command or
      // result.
      std::memset(planted, 0x5A, 4096);
    } else {
      squatter.Set(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
    }
    ASSERT_TRUE(squatter);
    {
      zv::CControlChannelServer server(kBase, &m_owner, &Owner::Handle);
      server.Start();
      EXPECT_FALSE(server.IsReady());
      if (name.ends_with(u"_start")) {
        SetEvent(squatter.Get());  // a request on the planted event reaches nobody
        // The event is auto-reset: had the server waited on it, the signal would be used up and
        // this wait would time out.
        EXPECT_EQ(WaitForSingleObject(squatter.Get(), kNoAnswerWaitMs), WAIT_OBJECT_0);
      }
    }
    if (planted) {
      EXPECT_EQ(planted[4], 0x5A);  // the server never wrote into a block it did not make
      UnmapViewOfFile(planted);
    }
    std::lock_guard<std::mutex> hold(m_owner.lock);
    EXPECT_TRUE(m_owner.seen.empty());
  }
}

TEST_F(ControlChannelTest, AnotherUsersObjectLiveOrStaleIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  constexpr uid_t kStranger = 4242;
  DWORD error = 0;
  // The file behind the block's name, needed to change its owner directly.
  const std::string path = "/dev/shm/" + zv::win32::ParseObjectName(Name(u"_mmf"), &error)->file;
  for (bool live : {true, false}) {
    SCOPED_TRACE(live);
    zv::HandleHolder held;
    if (live) {
      held.Set(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, Name(u"_mmf").c_str()));
      ASSERT_TRUE(held);
      ASSERT_EQ(chown(path.c_str(), kStranger, kStranger), 0);
    } else {
      const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);  // left behind; nobody holds it
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fchown(fd, kStranger, kStranger), 0);
      close(fd);
    }
    {
      zv::CControlChannelServer server(kBase, &m_owner, &Owner::Handle);
      server.Start();
      EXPECT_FALSE(server.IsReady());
    }
    struct stat st {};
    // The refused file must still exist and still belong to the stranger: the server may neither
    // delete it nor take it over.
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kStranger);
    // Clears the name for the next round, whose O_EXCL open fails if the file is still there.
    unlink(path.c_str());
  }
}

}  // namespace
