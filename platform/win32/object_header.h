// The first page of every event, mutex and file mapping: what the object is and its state, shared by every
// process that has the object open. A mapping's data follows the page.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace zv::win32 {

enum class ObjectKind : std::uint32_t { Event = 1, Mutex = 2, Mapping = 3 };

constexpr std::uint32_t kObjectMagic = 0x424F565A;  // "ZVOB"
constexpr std::uint32_t kObjectVersion = 1;

struct ObjectHeader {
  std::uint32_t magic;
  std::uint32_t version;
  ObjectKind kind;
  std::uint32_t changes;  // futex word, bumped whenever the object may have become signalled
  pthread_mutex_t lock;   // robust and process-shared; guards everything below
  // Event.
  std::uint32_t manualReset;
  std::uint32_t signalled;
  // Mutex. The owning thread holds `ownership`, a robust mutex, so that its death shows as EOWNERDEAD.
  pthread_mutex_t ownership;
  std::int32_t ownerPid;
  std::int32_t ownerTid;  // 0 while free
  std::uint32_t recursion;
  std::uint32_t abandoned;  // the last owner died; the next acquirer is told so
  // Mapping.
  std::uint64_t dataSize;
};

constexpr std::size_t kHeaderPage = 4096;
static_assert(sizeof(ObjectHeader) <= kHeaderPage);
static_assert(offsetof(ObjectHeader, changes) % 4 == 0);

// Zeroes the header and makes it an object of the kind with both of its locks ready.
void InitializeHeader(ObjectHeader& header, ObjectKind kind);

}  // namespace zv::win32
