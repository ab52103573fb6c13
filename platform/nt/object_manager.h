// Kernel objects with reference counts, and the kernel handle table. An object's header lies in front of its
// body in one pool block; the body is freed (after the type's delete routine) when the last reference goes.
#pragma once

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"
#include "platform/nt/unicode_string.h"

namespace zvnt {

struct ObjectType {
  const char* Name;
  ULONG PoolTag;
  void (*Delete)(PVOID body);  // may be nullptr
  // Runs when the object's last handle is closed, before that handle's reference goes; may be nullptr.
  void (*CloseLastHandle)(PVOID body) = nullptr;
  // Decides an open made for the caller (UserMode): whether the thread's requestor may open the object;
  // nullptr lets everyone.
  NTSTATUS (*CheckRequestorAccess)(PVOID body) = nullptr;
};

// A zeroed body of `bodySize` bytes holding one reference, or nullptr when pool runs out.
PVOID ObCreateObject(const ObjectType* type, SIZE_T bodySize);
const ObjectType* ObGetObjectType(PVOID body);
LONG_PTR ObGetReferenceCount(PVOID body);
// A new handle that holds one reference of its own.
NTSTATUS ObCreateHandle(PVOID body, PHANDLE handle);

}  // namespace zvnt

using POBJECT_TYPE = const zvnt::ObjectType*;

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = securityDescriptor;
  attributes->SecurityQualityOfService = nullptr;
}

LONG_PTR ObfReferenceObject(PVOID object);
LONG_PTR ObfDereferenceObject(PVOID object);
inline LONG_PTR ObReferenceObject(PVOID object) { return ObfReferenceObject(object); }
inline LONG_PTR ObDereferenceObject(PVOID object) { return ObfDereferenceObject(object); }

// type nullptr accepts any object; a handle of another type gives STATUS_OBJECT_TYPE_MISMATCH.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* object, PVOID handleInformation);
NTSTATUS ZwClose(HANDLE handle);
// A kernel handle to a referenced object; type nullptr accepts any object, another type than the object's gives
// STATUS_OBJECT_TYPE_MISMATCH. In UserMode the open is the caller's: the type's requestor check may refuse it.
// The handle holds a reference of its own.
NTSTATUS ObOpenObjectByPointer(PVOID object, ULONG attributes, PVOID accessState, ACCESS_MASK access,
                               POBJECT_TYPE type, KPROCESSOR_MODE mode, PHANDLE handle);
