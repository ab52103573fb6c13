/*
 * Walks a buffer of variable-length events, and inside each event its variable-length records,
 * checking every length against the room left before stepping over it. ParseFanotifyBuffer does
 * both walks and hands each record to ParseRecord, which adds what it understands to the event. A
 * bad metadata block ends the walk without an event of its own, while a bad record ends it after
 * its event was kept for the descriptor. Events parsed before that point are returned in either
 * case.
 */
#include "platform/host/fanotify_events.h"

#include <fcntl.h>
#include <linux/fanotify.h>

#include <cstring>

namespace zv {

namespace {

// Copies instead of casting the pointer, because a field may not be aligned for T: fsid is read as
// 64 bits but starts 4 bytes into its record.
template <typename T>
T Load(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

constexpr std::size_t kFidHeader = offsetof(fanotify_event_info_fid, handle);
constexpr std::size_t kHandleHeader = 2 * sizeof(std::uint32_t);  // handle_bytes, handle_type

bool ParseRecord(const std::uint8_t* at, std::size_t length, FanotifyEvent& event) {
  const auto header = Load<fanotify_event_info_header>(at);
  FanotifyRecord record;
  switch (header.info_type) {
    case FAN_EVENT_INFO_TYPE_FID: record.type = FanotifyRecord::Type::Object; break;
    case FAN_EVENT_INFO_TYPE_DFID: record.type = FanotifyRecord::Type::Directory; break;
    case FAN_EVENT_INFO_TYPE_DFID_NAME: record.type = FanotifyRecord::Type::DirectoryAndName; break;
    // An unknown type is no error: the caller steps over it by its length, and the event's other
    // records survive.
    default: return true;
  }
  if (length < kFidHeader + kHandleHeader) return false;
  record.fsid = Load<std::uint64_t>(at + offsetof(fanotify_event_info_fid, fsid));
  const auto handleBytes = Load<std::uint32_t>(at + kFidHeader);
  // The check above keeps this subtraction from going below zero. A 40-byte record has room for 40
  // - 12 - 8 = 20 handle bytes.
  if (handleBytes > length - kFidHeader - kHandleHeader) return false;
  const std::size_t handleEnd = kFidHeader + kHandleHeader + handleBytes;
  // The copy starts at the header words, so handles that differ only in their type stay different.
  record.handle.assign(at + kFidHeader, at + handleEnd);
  if (record.type == FanotifyRecord::Type::DirectoryAndName) {
    const auto* name = reinterpret_cast<const char*>(at + handleEnd);
    // The name has what the handle left: 8 handle bytes end at 28, so a 32-byte record has room
    // for "abc" and its NUL.
    const std::size_t room = length - handleEnd;
    const std::size_t nameLength = strnlen(name, room);
    if (nameLength == 0 || nameLength == room) return false;  // a name, ended by a NUL inside the record
    record.name.assign(name, nameLength);
  }
  event.records.push_back(std::move(record));
  return true;
}

}  // namespace

std::vector<FanotifyEvent> ParseFanotifyBuffer(const std::uint8_t* data, std::size_t length, bool* complete) {
  std::vector<FanotifyEvent> events;
  std::size_t offset = 0;
  bool whole = true;
  while (offset < length) {
    if (length - offset < sizeof(fanotify_event_metadata)) {
      whole = false;
      break;
    }
    const auto meta = Load<fanotify_event_metadata>(data + offset);
    // The lower bounds make offset grow on every turn, so the loop ends; the upper one keeps the
    // record walk inside the buffer.
    if (meta.vers != FANOTIFY_METADATA_VERSION || meta.metadata_len < sizeof meta ||
        meta.event_len < meta.metadata_len || meta.event_len > length - offset) {
      whole = false;
      break;
    }
    FanotifyEvent event;
    event.mask = meta.mask;
    event.fd = meta.fd;
    event.pid = meta.pid;
    std::size_t at = meta.metadata_len;
    bool ok = true;
    while (ok && at < meta.event_len) {
      const std::size_t room = meta.event_len - at;
      if (room < sizeof(fanotify_event_info_header)) {
        ok = false;
        break;
      }
      const auto header = Load<fanotify_event_info_header>(data + offset + at);
      // A length of 0 would leave `at` where it is and loop forever.
      if (header.len < sizeof header || header.len > room) {
        ok = false;
        break;
      }
      ok = ParseRecord(data + offset + at, header.len, event);
      at += header.len;
    }
    if (!ok) {
      event.mask = 0;  // kept only so that its descriptor gets closed
      event.records.clear();
    }
    events.push_back(std::move(event));
    if (!ok) {
      whole = false;
      break;
    }
    offset += meta.event_len;
  }
  if (complete) *complete = whole;
  return events;
}

}  // namespace zv
