/*
 * Maps handle numbers to shared kernel objects in one table under a mutex. InsertHandle stores an
 * object under the next key and returns four times that key; LookupHandle and CloseHandle check
 * the value and divide it back. A lookup hands out a shared reference, so closing makes the number
 * invalid at once while the object lives until its last user lets go.
 */
#include "platform/win32/handle_table.h"

#include "platform/win32/error_codes.h"

#include <mutex>
#include <unordered_map>

namespace zv::win32 {

namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = 1;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed during static destruction
  return *table;
}

// Handle values are multiples of 4, as on Windows, and never 0 or INVALID_HANDLE_VALUE.
std::uintptr_t KeyOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle) / 4; }

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  // Keys count up and are not handed back on close; the first handle is 4.
  const std::uintptr_t key = t.next++;
  t.objects.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  const auto raw = reinterpret_cast<std::uintptr_t>(handle);
  // The remainder is checked because the division in KeyOf would let 5 find the object of handle
  // 4.
  if (raw == 0 || handle == INVALID_HANDLE_VALUE || raw % 4 != 0) return nullptr;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(KeyOf(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace zv::win32

BOOL CloseHandle(HANDLE handle) {
  using namespace zv::win32;
  std::shared_ptr<KernelObject> doomed;  // released outside the lock
  const auto raw = reinterpret_cast<std::uintptr_t>(handle);
  if (raw != 0 && handle != INVALID_HANDLE_VALUE && raw % 4 == 0) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(KeyOf(handle));
    if (it != t.objects.end()) {
      doomed = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!doomed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
