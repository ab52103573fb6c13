/*
 * Builds byte buffers in the layout that a read from fanotify returns, parses them and checks the
 * events that come out. The helpers work from the inside out: records are made first, an event
 * puts its metadata before them, and events laid end to end make a buffer. Lengths are computed
 * from the real bytes, so a test can start from a sound event and spoil one place in it. The
 * parser must return what came before the damage, report that it stopped early, and still hand
 * over a descriptor it could read.
 */
#include "platform/host/fanotify_events.h"

#include <linux/fanotify.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

using zv::FanotifyRecord;
using zv::ParseFanotifyBuffer;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes as they lie in memory, so numbers keep the machine's own byte order, as the
// kernel writes them. `data` must not point into `out`, which may move as it grows.
void Append(Bytes& out, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + length);
}

// An identifier record: header, fsid, file handle (bytes, type, data) and, for a name record, the name.
Bytes Record(std::uint8_t type, std::uint64_t fsid, const Bytes& handle, const char* name = nullptr) {
  Bytes body;
  Append(body, &fsid, sizeof fsid);
  // Counts the handle's data alone, without the eight bytes of length and type before it.
  const std::uint32_t handleBytes = static_cast<std::uint32_t>(handle.size());
  const std::int32_t handleType = 1;
  Append(body, &handleBytes, 4);
  Append(body, &handleType, 4);
  Append(body, handle.data(), handle.size());
  // A null name writes nothing, but an empty one still writes its NUL, which is how the empty-name
  // case is made.
  if (name) Append(body, name, std::strlen(name) + 1);
  while ((body.size() + sizeof(fanotify_event_info_header)) % 4 != 0) body.push_back(0);
  fanotify_event_info_header header{};
  header.info_type = type;
  // The length includes the padding. For "file name" and an 8-byte handle the body is 8 + 8 + 8 +
  // 10 = 34; with the 4-byte header that is 38, padded to 40.
  header.len = static_cast<std::uint16_t>(sizeof header + body.size());
  Bytes out;
  Append(out, &header, sizeof header);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Event(std::uint64_t mask, std::int32_t fd, std::int32_t pid, const std::vector<Bytes>& records = {}) {
  fanotify_event_metadata meta{};
  meta.vers = FANOTIFY_METADATA_VERSION;
  meta.metadata_len = sizeof meta;
  meta.mask = mask;
  meta.fd = fd;
  meta.pid = pid;
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  // Covers the metadata and all records, so a reader finds the next event by this length alone.
  // Without records it is 24.
  meta.event_len = static_cast<std::uint32_t>(sizeof meta + out.size());
  Bytes event;
  Append(event, &meta, sizeof meta);
  event.insert(event.end(), out.begin(), out.end());
  return event;
}

}  // namespace

TEST(FanotifyEvents, ParsesEventsAndTheirRecords) {
  const Bytes handle = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes buffer = Event(FAN_MODIFY, FAN_NOFD, 77,
                       {Record(FAN_EVENT_INFO_TYPE_DFID_NAME, 0xABCD, handle, "file name"),
                        Record(FAN_EVENT_INFO_TYPE_PIDFD, 0, {}),  // a kind we do not read
                        Record(FAN_EVENT_INFO_TYPE_FID, 0xABCD, {9, 9, 9, 9})});
  // A second event with a descriptor and no records shows that the parser steps over all three
  // records of the first.
  const Bytes second = Event(FAN_CLOSE_WRITE, 12, 78);
  buffer.insert(buffer.end(), second.begin(), second.end());

  // Starts as false, and as true in the other test, so the parser has to set it in both outcomes.
  bool complete = false;
  const auto events = ParseFanotifyBuffer(buffer.data(), buffer.size(), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].mask, FAN_MODIFY);
  EXPECT_EQ(events[0].pid, 77);
  EXPECT_EQ(events[0].fd, FAN_NOFD);
  // Two of the three: the unread kind is passed over by its length and does not end the parse.
  ASSERT_EQ(events[0].records.size(), 2u);
  const FanotifyRecord& place = events[0].records[0];
  EXPECT_EQ(place.type, FanotifyRecord::Type::DirectoryAndName);
  EXPECT_EQ(place.fsid, 0xABCDu);
  EXPECT_EQ(place.name, "file name");
  // The handle keeps its length and type, four bytes each, before the data, as struct file_handle
  // does: 8 + 8 = 16.
  EXPECT_EQ(place.handle.size(), 8u + handle.size());
  EXPECT_EQ(std::vector<std::uint8_t>(place.handle.begin() + 8, place.handle.end()), handle);
  EXPECT_EQ(events[0].records[1].type, FanotifyRecord::Type::Object);
  EXPECT_EQ(events[1].fd, 12);
  EXPECT_TRUE(events[1].records.empty());
}

TEST(FanotifyEvents, MalformedEventsEndTheParseButKeepTheirDescriptor) {
  // Stands before each bad event with descriptor 5, while the bad ones carry 6, so the results can
  // be told apart.
  const Bytes good = Event(FAN_MODIFY, 5, 1);
  const auto withBadRecord = [](Bytes record) { return Event(FAN_MODIFY, 6, 1, {record}); };
  // "abc" and its NUL fill the last four bytes with no padding after them, so overwriting those
  // four removes the only end the name has.
  Bytes unterminated = Record(FAN_EVENT_INFO_TYPE_DFID_NAME, 1, {1, 2, 3, 4}, "abc");
  std::fill(unterminated.end() - 4, unterminated.end(), 'x');  // no NUL left in the record
  Bytes overlongHandle = Record(FAN_EVENT_INFO_TYPE_FID, 1, {1, 2, 3, 4});
  // The handle's length follows the 8-byte fsid; it now says 200 where four bytes of data follow.
  overlongHandle[sizeof(fanotify_event_info_header) + 8] = 200;
  Bytes overlongRecord = Record(FAN_EVENT_INFO_TYPE_FID, 1, {1, 2, 3, 4});
  // Bytes 2 and 3 of a record are its length, here 24; the new value runs past the end of the
  // 48-byte event.
  overlongRecord[2] = 250;
  Bytes badVersion = Event(FAN_MODIFY, 6, 1);
  badVersion[offsetof(fanotify_event_metadata, vers)] = FANOTIFY_METADATA_VERSION + 1;
  Bytes overlongEvent = Event(FAN_MODIFY, 6, 1);
  // The event's length comes first in the metadata: 200 is claimed where 24 bytes are left.
  overlongEvent[0] = 200;

  // Where the metadata is sound and only a record is bad, the descriptor is known and open, and
  // must come back or nobody could close it. Where the metadata itself cannot be read, there is no
  // descriptor to return.
  const struct { Bytes bad; bool keepsFd; const char* why; } cases[] = {
      {withBadRecord(unterminated), true, "name without its end"},
      {withBadRecord(Record(FAN_EVENT_INFO_TYPE_DFID_NAME, 1, {1, 2, 3, 4}, "")), true, "empty name"},
      {withBadRecord(overlongHandle), true, "handle longer than its record"},
      {withBadRecord(overlongRecord), true, "record longer than its event"},
      {badVersion, false, "another metadata version"},
      {overlongEvent, false, "event longer than the buffer"},
      {Bytes(good.begin(), good.begin() + 10), false, "buffer ends inside the metadata"},
  };
  for (const auto& c : cases) {
    Bytes buffer = good;
    buffer.insert(buffer.end(), c.bad.begin(), c.bad.end());
    bool complete = true;
    const auto events = ParseFanotifyBuffer(buffer.data(), buffer.size(), &complete);
    EXPECT_FALSE(complete) << c.why;
    ASSERT_EQ(events.size(), c.keepsFd ? 2u : 1u) << c.why;
    EXPECT_EQ(events[0].mask, FAN_MODIFY) << c.why;
    if (c.keepsFd) {
      EXPECT_EQ(events[1].fd, 6) << c.why;
      // An empty mask and no records leave a caller nothing to act on but the descriptor.
      EXPECT_EQ(events[1].mask, 0u) << c.why;
      EXPECT_TRUE(events[1].records.empty()) << c.why;
    }
  }
}
