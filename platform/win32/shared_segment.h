// The backing of one kernel object: its header page and, for a file mapping, the data after it.
//
// Named segments are files in /dev/shm. Lifetime follows the open handles of all processes, counted by the
// kernel: every process that holds a segment keeps a shared open-file-description lock on it, which the kernel
// drops when the process dies. Whoever can take the exclusive lock knows that nobody else holds the segment:
// the last holder to close unlinks it, and an opener that finds a segment nobody holds (its holders died, or
// the last one could not unlink another user's file from the sticky /dev/shm) takes it as stale and replaces
// it. New segments are built in an unnamed file and linked under their name only when complete, so nobody
// sees half-made objects.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/object_access.h"
#include "platform/win32/object_header.h"
#include "platform/win32/object_name.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zv::win32 {

class SharedSegment {
 public:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  struct Creation {
    ObjectAccess access;
    std::uint64_t dataSize = 0;
    std::function<void(ObjectHeader&)> init;  // after InitializeHeader
    std::function<void(ObjectHeader&)> undo;  // a made segment lost the race for its name
  };
  struct Opened {
    std::shared_ptr<SharedSegment> segment;
    bool existed = false;
  };

  // A segment of this process alone.
  static std::shared_ptr<SharedSegment> CreateUnnamed(ObjectKind kind, const Creation& creation, DWORD* error);
  // Opens the named segment of the kind; creates it when `creation` is given and the name is free.
  static std::optional<Opened> OpenNamed(const ObjectName& name, ObjectKind kind, const Creation* creation,
                                         DWORD* error);

  ~SharedSegment();
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  ObjectHeader& Header() const { return *m_header; }
  int Fd() const { return m_fd; }
  // Where the data starts in the file: the header page rounded up to the system page.
  static std::uint64_t DataOffset();
  // Bytes of data the file really holds now.
  std::uint64_t DataBytes() const;
  // Equal for every view of the same object in this process.
  Identity Id() const { return m_id; }

 private:
  SharedSegment() = default;

  ObjectHeader* m_header = nullptr;
  int m_fd = -1;
  std::string m_file;  // empty unless named
  Identity m_id{};
};

}  // namespace zv::win32
