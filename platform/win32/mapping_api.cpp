/*
 * Hands out shared memory through handles and mapped views. Creating or opening a mapping wraps a
 * SharedSegment in a MappingObject behind a handle. MapViewOfFile looks that object up, maps part
 * of the segment's file and records the address in a process-wide table, because UnmapViewOfFile
 * is given only the address and has to find the length again. Handle and view each hold a
 * shared_ptr to the segment, so they can be given up in either order.
 */
#include "platform/win32/mapping_api.h"

#include "platform/win32/object_open.h"

#include <sys/mman.h>

#include <map>
#include <mutex>

using namespace zv::win32;

namespace {

// A multiple of the usual 4 KiB page, so an offset that passes this check also suits mmap,
// provided DataOffset() is page-aligned too.
constexpr std::uint64_t kAllocationGranularity = 64 * 1024;

class MappingObject : public KernelObject {
 public:
  explicit MappingObject(std::shared_ptr<SharedSegment> s) : segment(std::move(s)) {}
  const std::shared_ptr<SharedSegment> segment;
};

struct View {
  std::shared_ptr<SharedSegment> segment;
  SIZE_T bytes = 0;
};

struct Views {
  std::mutex mutex;
  std::map<const void*, View> byAddress;
};

Views& TheViews() {
  static Views* views = new Views;  // never destroyed: views may be unmapped during static destruction
  return *views;
}

// A null segment becomes a null handle, so both callers can pass on the result of
// CreateOrOpenObject unchecked.
HANDLE InsertMapping(std::shared_ptr<SharedSegment> segment) {
  return segment ? InsertHandle(std::make_shared<MappingObject>(std::move(segment))) : nullptr;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 0
  // give 4 GiB.
  const std::uint64_t size = std::uint64_t(maximumSizeHigh) << 32 | maximumSizeLow;
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (protect != PAGE_READWRITE || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SharedSegment::Creation creation;
  creation.dataSize = size;
  bool created = false;
  return InsertMapping(CreateOrOpenObject(ObjectKind::Mapping, name, security, &creation, &created));
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
  bool created = false;
  return InsertMapping(CreateOrOpenObject(ObjectKind::Mapping, name, nullptr, nullptr, &created));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto object = LookupHandleAs<MappingObject>(mapping);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // FILE_MAP_ALL_ACCESS contains the write bit, so it lands here as well; a write view is always
  // readable too.
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  if (!write && !(desiredAccess & FILE_MAP_READ)) {  // copy-on-write views are not supported
    SetLastError(desiredAccess == FILE_MAP_COPY ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::uint64_t offset = std::uint64_t(offsetHigh) << 32 | offsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The file's real size, not the header's word for it: a view past the end would fault on access.
  const std::uint64_t available = std::min(object->segment->Header().dataSize, object->segment->DataBytes());
  // The first test keeps the subtraction from wrapping, and the second avoids adding offset and
  // bytes, which could overflow. With 100000 bytes available and offset 65536, up to 34464 bytes
  // can be mapped. An offset equal to the size is refused, so a count of 0 never turns into an
  // empty mmap, which would fail.
  if (offset >= available || bytes > available - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (bytes == 0) bytes = static_cast<SIZE_T>(available - offset);
  void* address = ::mmap(nullptr, bytes, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                         object->segment->Fd(), static_cast<off_t>(SharedSegment::DataOffset() + offset));
  if (address == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Views& views = TheViews();
  std::lock_guard lock(views.mutex);
  views.byAddress[address] = View{object->segment, bytes};
  return address;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  View view;
  {
    Views& views = TheViews();
    std::lock_guard lock(views.mutex);
    auto it = views.byAddress.find(baseAddress);
    if (it == views.byAddress.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    // The entry goes before the munmap: once the range is free, another thread's mmap may get the
    // same address, and erasing afterwards would drop that new view's entry.
    views.byAddress.erase(it);
  }
  ::munmap(const_cast<void*>(baseAddress), view.bytes);
  return TRUE;  // the segment is released here, outside the lock
}
