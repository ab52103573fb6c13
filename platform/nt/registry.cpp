/*
 * Implements the registry calls on top of whichever store is current. A key handle refers to an
 * object that holds just an absolute path, so opening resolves the attributes to a path, and
 * reading or writing a value turns the handle back into that path and passes it to the store. No
 * store entry is held between calls, so the store is looked up afresh each time. The calls assert
 * PASSIVE_LEVEL before doing any work.
 */
#include "platform/nt/registry.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/nt/irql.h"
#include "platform/nt/pool.h"
#include "platform/nt/registry_store.h"

namespace {

// Body of a key object. It holds a pointer to the string because the body comes from
// ObCreateObject as raw memory of a given size; DeleteKey frees the string.
struct KeyObject {
  std::u16string* path;  // the key's absolute path
};

void DeleteKey(PVOID body) { delete static_cast<KeyObject*>(body)->path; }

const zvnt::ObjectType g_keyType{"Key", zvnt::PoolTag("Key "), &DeleteKey};

// Builds the absolute path. With a root handle, the name is appended to the root's path:
// "\Registry\Machine" and "Software" give "\Registry\Machine\Software", and an empty name means
// the root itself. Trailing backslashes are dropped, so that both spellings find the same key.
NTSTATUS ResolvePath(POBJECT_ATTRIBUTES attributes, std::u16string* path) {
  if (attributes == nullptr || attributes->ObjectName == nullptr) return STATUS_INVALID_PARAMETER;
  std::u16string name(zvnt::View(*attributes->ObjectName));
  if (attributes->RootDirectory != nullptr) {
    PVOID root;
    NTSTATUS status = ObReferenceObjectByHandle(attributes->RootDirectory, 0, &g_keyType, KernelMode, &root, nullptr);
    if (!NT_SUCCESS(status)) return status;
    // Copied before the reference is released, since the string belongs to the key object.
    std::u16string base = *static_cast<KeyObject*>(root)->path;
    ObDereferenceObject(root);
    name = name.empty() ? base : base + u"\\" + name;
  } else if (name.empty() || name[0] != u'\\') {
    // Without a root only an absolute path makes sense, so it must begin with a backslash.
    return STATUS_OBJECT_NAME_INVALID;
  }
  while (name.size() > 1 && name.back() == u'\\') name.pop_back();
  *path = name;
  return STATUS_SUCCESS;
}

// Does not check that the key exists; callers do that first. If no handle can be made, dropping
// the creation reference below also disposes of the object.
NTSTATUS OpenKeyHandle(const std::u16string& path, PHANDLE key) {
  auto* object = static_cast<KeyObject*>(zvnt::ObCreateObject(&g_keyType, sizeof(KeyObject)));
  if (object == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  object->path = new std::u16string(path);
  NTSTATUS status = zvnt::ObCreateHandle(object, key);
  ObDereferenceObject(object);  // the handle holds the object
  return status;
}

// Passing g_keyType makes a handle to another kind of object fail here, before the body is read as
// a KeyObject.
NTSTATUS KeyPathOf(HANDLE key, std::u16string* path) {
  PVOID object;
  NTSTATUS status = ObReferenceObjectByHandle(key, 0, &g_keyType, KernelMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *path = *static_cast<KeyObject*>(object)->path;
  ObDereferenceObject(object);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
  std::u16string path;
  NTSTATUS status = ResolvePath(attributes, &path);
  if (!NT_SUCCESS(status)) return status;
  if (!zvnt::CurrentRegistryStore().KeyExists(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
  return OpenKeyHandle(path, key);
}

NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG, PUNICODE_STRING, ULONG,
                     PULONG disposition) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ZwCreateKey");
  std::u16string path;
  NTSTATUS status = ResolvePath(attributes, &path);
  if (!NT_SUCCESS(status)) return status;
  zvnt::RegistryStore& store = zvnt::CurrentRegistryStore();
  // Remembered before creation, because afterwards the two dispositions could not be told apart.
  bool existed = store.KeyExists(path);
  if (!existed) {
    // The store refuses a key whose parent is missing, and that status goes back to the caller;
    // parents are not created here.
    status = store.CreateKey(path);
    if (!NT_SUCCESS(status)) return status;
  }
  if (disposition != nullptr) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return OpenKeyHandle(path, key);
}

NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID information, ULONG length, PULONG resultLength) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
  if (infoClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  std::u16string path;
  NTSTATUS status = KeyPathOf(key, &path);
  if (!NT_SUCCESS(status)) return status;
  zvnt::RegistryValue value;
  status = zvnt::CurrentRegistryStore().QueryValue(path, std::u16string(zvnt::View(*valueName)), &value);
  if (!NT_SUCCESS(status)) return status;
  // The offset of Data is used because the structure's size also counts Data[1] and its padding.
  // The fixed part is 12 bytes, so a 4-byte value needs 16: a length below 12 is too small, 12 to
  // 15 gets the fixed part with STATUS_BUFFER_OVERFLOW, and 16 gets everything.
  constexpr ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  ULONG needed = fixed + static_cast<ULONG>(value.Data.size());
  *resultLength = needed;
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
  info->TitleIndex = 0;
  info->Type = value.Type;
  info->DataLength = static_cast<ULONG>(value.Data.size());
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  // An empty vector may give a null data pointer, which memcpy must not be handed.
  if (!value.Data.empty()) std::memcpy(info->Data, value.Data.data(), value.Data.size());
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
  std::u16string path;
  NTSTATUS status = KeyPathOf(key, &path);
  if (!NT_SUCCESS(status)) return status;
  zvnt::RegistryValue value;
  value.Type = type;
  auto* bytes = static_cast<const UCHAR*>(data);
  value.Data.assign(bytes, bytes + dataSize);
  return zvnt::CurrentRegistryStore().SetValue(path, std::u16string(zvnt::View(*valueName)), value);
}
