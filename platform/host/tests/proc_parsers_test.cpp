/*
 * Checks two parsers of process data from the kernel: the stat line of a process in /proc, and
 * datagrams of the netlink process connector. Message builds a datagram byte by byte in the
 * kernel's layout, and Parse hands it to the parser, whose events are compared whole. Input that
 * is cut short, foreign or false about its length must yield no event.
 */
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/proc_connector.h"
#include "platform/host/proc_listing.h"

using zv::ConnectorEvent;
using zv::ParseConnectorDatagram;
using zv::ParseProcStat;

namespace {

using What = ConnectorEvent::What;

// One netlink message carrying one process event whose data are `fields` (32-bit each).
std::vector<std::uint8_t> Message(std::uint32_t what, std::vector<std::uint32_t> fields, cb_id id = {CN_IDX_PROC,
                                                                                                     CN_VAL_PROC}) {
  // The length follows the number of fields given, so a short list makes a record that is truly
  // too short yet agrees with its own headers.
  const std::size_t eventLength = offsetof(proc_event, event_data) + fields.size() * 4;
  const std::size_t total = NLMSG_ALIGN(sizeof(nlmsghdr)) + sizeof(cn_msg) + eventLength;
  // The buffer is padded to netlink's alignment while the header keeps the unpadded length, so a
  // second message can be appended right behind. A fork with four fields takes 16 + 20 + 32 = 68
  // bytes and needs no padding.
  std::vector<std::uint8_t> bytes(NLMSG_ALIGN(total));
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(total);
  header.nlmsg_type = NLMSG_DONE;
  cn_msg message{};
  message.id = id;
  message.len = static_cast<std::uint16_t>(eventLength);
  std::uint8_t* at = bytes.data();
  std::memcpy(at, &header, sizeof header);
  at += NLMSG_ALIGN(sizeof(nlmsghdr));
  std::memcpy(at, &message, sizeof message);
  at += sizeof message;
  // The event starts at byte 36, which is not aligned for its 64-bit timestamp, so its members are
  // copied to their offsets and not written through a struct pointer.
  std::memcpy(at + offsetof(proc_event, what), &what, sizeof what);
  std::memcpy(at + offsetof(proc_event, event_data), fields.data(), fields.size() * 4);
  return bytes;
}

// Shortens the bytes but leaves the length in the header as it was, so the message claims more
// than is there.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

std::vector<ConnectorEvent> Parse(const std::vector<std::uint8_t>& bytes) {
  return ParseConnectorDatagram(bytes.data(), bytes.size());
}

}  // namespace

TEST(ProcStat, ParsesFieldsAfterTheCommandName) {
  // minflt .. cstime, priority, nice, threads, itrealvalue, starttime, and more
  const std::string tail = " 0 0 0 0 0 0 0 0 20 0 1 0 98765 0 0\n";
  // The start time is field 22 of the line: nine fields stand here, and 98765 is the thirteenth of
  // the tail.
  auto plain = ParseProcStat("1234 (bash) S 1 1234 1234 0 -1 4194560" + tail);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->pid, 1234);
  EXPECT_EQ(plain->parent, 1);
  EXPECT_EQ(plain->state, 'S');
  EXPECT_EQ(plain->startTime, 98765u);
  // A name with spaces and parentheses of its own.
  auto odd = ParseProcStat("77 (a) S 9 (b) Z 42 1 1 0 -1 0" + tail);
  // The name here is "a) S 9 (b", so it ends at the last closing parenthesis. Stopping at the
  // first would give state S and parent 9.
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->pid, 77);
  EXPECT_EQ(odd->state, 'Z');
  EXPECT_EQ(odd->parent, 42);
  EXPECT_EQ(odd->startTime, 98765u);

  // In turn: empty text, a name without parentheses, too few fields, a pid that is no number, and
  // a negative parent.
  for (const char* bad : {"", "1234 bash S 1", "1234 (bash) S 1 1234", "x (bash) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 "
                          "0 0 0 0 0 0 1", "1234 (bash) S -5 1234 1234 0 -1 4194560 0 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 "
                          "98765 0 0"}) {
    EXPECT_FALSE(ParseProcStat(bad)) << bad;
  }
}

TEST(ProcConnector, ParsesProcessEventsOfADatagram) {
  // fork: parent pid, parent tgid, child pid, child tgid
  EXPECT_EQ(Parse(Message(proc_event::PROC_EVENT_FORK, {10, 10, 20, 20})),
            (std::vector<ConnectorEvent>{{What::Fork, 20, 20, 10}}));
  // Pid 21 differs from its thread group 10, which marks a thread. The parser passes it on with
  // both ids and does not filter it.
  EXPECT_EQ(Parse(Message(proc_event::PROC_EVENT_FORK, {10, 10, 21, 10})),
            (std::vector<ConnectorEvent>{{What::Fork, 21, 10, 10}}));  // a thread: the watch decides
  EXPECT_EQ(Parse(Message(proc_event::PROC_EVENT_EXEC, {20, 20})), (std::vector<ConnectorEvent>{{What::Exec, 20, 20, 0}}));
  // exit: pid, tgid, code, signal, parent pid, parent tgid; older kernels stop after the signal
  EXPECT_EQ(Parse(Message(proc_event::PROC_EVENT_EXIT, {20, 20, 0, 17, 10, 10})),
            (std::vector<ConnectorEvent>{{What::Exit, 20, 20, 10}}));
  // Without the parent fields the exit is still reported, with 0 for an unknown parent.
  EXPECT_EQ(Parse(Message(proc_event::PROC_EVENT_EXIT, {20, 20, 0, 17})), (std::vector<ConnectorEvent>{{What::Exit, 20, 20, 0}}));

  // Two messages in one datagram.
  std::vector<std::uint8_t> both = Message(proc_event::PROC_EVENT_FORK, {10, 10, 20, 20});
  const auto exit = Message(proc_event::PROC_EVENT_EXIT, {20, 20, 0, 17, 10, 10});
  both.insert(both.end(), exit.begin(), exit.end());
  EXPECT_EQ(Parse(both).size(), 2u);

  // None of these may give an event. The one cut to 30 bytes still holds the 16-byte netlink
  // header but ends inside the 20-byte connector header after it.
  const struct { std::vector<std::uint8_t> bytes; const char* why; } ignored[] = {
      {Message(proc_event::PROC_EVENT_UID, {20, 20, 0, 0}), "another event"},
      {Message(proc_event::PROC_EVENT_FORK, {10, 10, 20}), "fork record cut short"},
      {Message(proc_event::PROC_EVENT_FORK, {10, 10, 20, 20}, {CN_IDX_PROC + 1, CN_VAL_PROC}), "another connector"},
      {Message(proc_event::PROC_EVENT_FORK, {10, 10, 0, 0}), "pid 0"},
      {Cut(Message(proc_event::PROC_EVENT_FORK, {10, 10, 20, 20}), 30), "datagram cut short"},
      {std::vector<std::uint8_t>(3, 0xFF), "shorter than a header"},
  };
  for (const auto& c : ignored) EXPECT_TRUE(Parse(c.bytes).empty()) << c.why;

  // A message claiming more than the datagram holds ends the parse.
  std::vector<std::uint8_t> lying = Message(proc_event::PROC_EVENT_FORK, {10, 10, 20, 20});
  const std::uint32_t huge = 4096;
  // The message length is the first member of the netlink header, so writing at the start of the
  // buffer replaces it: 4096 claimed, 68 present.
  std::memcpy(lying.data(), &huge, sizeof huge);
  EXPECT_TRUE(Parse(lying).empty());
}
