/*
 * Keeps reference-counted objects whose header sits just before the body pointer that callers
 * hold, and one table from handle values to those bodies. An object starts with one reference and
 * a handle adds its own, so the body can outlive its creator's reference while a handle is open.
 * Handles are also counted separately, which lets the type act when the last one closes even
 * though references remain. Counts change atomically, while a mutex guards the table.
 */
#include "platform/nt/object_manager.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/nt/bugcheck.h"
#include "platform/nt/interlocked.h"
#include "platform/nt/pool.h"

namespace {

// Three 8-byte fields take 24 bytes and the alignment pads them to 32, so the body keeps the
// 16-byte alignment of its pool block. HeaderOf relies on nothing lying between header and body.
struct alignas(16) ObjectHeader {
  LONGLONG References;
  const zvnt::ObjectType* Type;
  LONGLONG Handles;
};
static_assert(sizeof(ObjectHeader) == 32);

ObjectHeader* HeaderOf(PVOID body) { return static_cast<ObjectHeader*>(body) - 1; }

// Values run 4, 8, 12 and are not reused after a close, so a stale handle finds no entry. `lock`
// guards both the map and `next`.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, PVOID> objects;
  ULONG_PTR next = 4;
};

HandleTable& Handles() {
  static auto* table = new HandleTable;
  return *table;
}

}  // namespace

namespace zvnt {

PVOID ObCreateObject(const ObjectType* type, SIZE_T bodySize) {
  auto* header = static_cast<ObjectHeader*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectHeader) + bodySize, type->PoolTag));
  if (header == nullptr) return nullptr;
  std::memset(header, 0, sizeof(ObjectHeader) + bodySize);
  header->References = 1;
  header->Type = type;
  return header + 1;
}

const ObjectType* ObGetObjectType(PVOID body) { return HeaderOf(body)->Type; }

LONG_PTR ObGetReferenceCount(PVOID body) { return __atomic_load_n(&HeaderOf(body)->References, __ATOMIC_SEQ_CST); }

NTSTATUS ObCreateHandle(PVOID body, PHANDLE handle) {
  HandleTable& t = Handles();
  // The reference is taken before the entry becomes visible, so a lookup cannot find an object
  // that the handle does not yet keep alive.
  ObfReferenceObject(body);
  InterlockedIncrement64(&HeaderOf(body)->Handles);
  std::lock_guard<std::mutex> g(t.lock);
  ULONG_PTR value = t.next;
  t.next += 4;
  t.objects[value] = body;
  *handle = reinterpret_cast<HANDLE>(value);
  return STATUS_SUCCESS;
}

}  // namespace zvnt

LONG_PTR ObfReferenceObject(PVOID object) {
  LONGLONG n = InterlockedIncrement64(&HeaderOf(object)->References);
  // A new count of 1 means it was 0 before: the last reference had already gone.
  if (n <= 1) KeBugCheckEx(0x18 /* REFERENCE_BY_POINTER */, 0, reinterpret_cast<ULONG_PTR>(object), 1, 0);
  return n;
}

LONG_PTR ObfDereferenceObject(PVOID object) {
  ObjectHeader* header = HeaderOf(object);
  LONGLONG n = InterlockedDecrement64(&header->References);
  if (n < 0) KeBugCheckEx(0x18 /* REFERENCE_BY_POINTER */, 0, reinterpret_cast<ULONG_PTR>(object), 2, 0);
  if (n == 0) {
    if (header->Type->Delete != nullptr) header->Type->Delete(object);
    // The tag is read through the header before the block goes, so an ObjectType must outlive its
    // objects.
    ExFreePoolWithTag(header, header->Type->PoolTag);
  }
  return n;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE, PVOID* object,
                                   PVOID) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.objects.end()) return STATUS_INVALID_HANDLE;
  if (type != nullptr && HeaderOf(it->second)->Type != type) return STATUS_OBJECT_TYPE_MISMATCH;
  // Still under the lock, which keeps ZwClose from removing the entry and dropping the handle's
  // reference in between.
  ObfReferenceObject(it->second);
  *object = it->second;
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  HandleTable& t = Handles();
  PVOID object;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == t.objects.end()) return STATUS_INVALID_HANDLE;
    object = it->second;
    t.objects.erase(it);
  }
  // The lock is released by now, so the type's routines may use handles themselves without
  // deadlock. The closed handle's reference is still held and keeps the body alive through
  // CloseLastHandle.
  ObjectHeader* header = HeaderOf(object);
  if (InterlockedDecrement64(&header->Handles) == 0 && header->Type->CloseLastHandle != nullptr) {
    header->Type->CloseLastHandle(object);
  }
  ObfDereferenceObject(object);
  return STATUS_SUCCESS;
}

NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG, PVOID, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                               PHANDLE handle) {
  if (object == nullptr || handle == nullptr) return STATUS_INVALID_PARAMETER;
  const zvnt::ObjectType* actual = zvnt::ObGetObjectType(object);
  if (type != nullptr && actual != type) return STATUS_OBJECT_TYPE_MISMATCH;
  if (mode == UserMode && actual->CheckRequestorAccess != nullptr) {
    const NTSTATUS allowed = actual->CheckRequestorAccess(object);
    if (!NT_SUCCESS(allowed)) return allowed;
  }
  return zvnt::ObCreateHandle(object, handle);
}
