/*
 * Answers process lookups and image name queries by asking host callbacks, because no process
 * table is kept here. A lookup asks the image provider whether the id is known, then builds a
 * fresh object in which it fills in just the id. A query turns a handle back into that id and asks
 * the provider again, so the name is the one at query time. The owner provider serves the access
 * check attached to the object type. Both providers are copied under one lock and called after it
 * is released.
 */
#include "platform/nt/process_query.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/nt/requestor.h"

namespace {

NTSTATUS RequestorMaySee(PVOID body);

const zvnt::ObjectType kProcessType{"Process", 0x636F7250 /* 'Proc' */, nullptr, nullptr, &RequestorMaySee};
// PsProcessType exports the address of this pointer, so the type needs a pointer variable of its
// own.
POBJECT_TYPE g_processType = &kProcessType;

// Guards the two pointers below, not the calls made through them.
std::mutex g_lock;
std::shared_ptr<const zvnt::ProcessImageProvider> g_provider;
std::shared_ptr<const zvnt::ProcessOwnerProvider> g_ownerProvider;

// A copy, so that a provider being replaced is not called while it goes.
std::shared_ptr<const zvnt::ProcessImageProvider> Provider() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_provider;
}

std::shared_ptr<const zvnt::ProcessOwnerProvider> OwnerProvider() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_ownerProvider;
}

// With no provider the result is the same as for an id the host does not know, so callers need no
// separate case.
NTSTATUS AskHost(ULONG processId, std::u16string& name) {
  const auto provider = Provider();
  if (!provider) return STATUS_INVALID_CID;
  return (*provider)(processId, name);
}

ULONG IdOf(HANDLE processId) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(processId)); }

// Root and the admin group see every process; anyone else only their own. A host thread acting for nobody is
// the system itself.
NTSTATUS RequestorMaySee(PVOID body) {
  const zv::CallerIdentity* requestor = zvnt::CurrentRequestor();
  if (requestor == nullptr || requestor->Privileged) return STATUS_SUCCESS;
  const auto provider = OwnerProvider();
  // An absent provider and a host that cannot tell both leave this empty, and the comparison below
  // then denies access.
  const std::optional<ULONG> owner =
      provider ? (*provider)(IdOf(static_cast<PEPROCESS>(body)->UniqueProcessId)) : std::nullopt;
  return owner && *owner == requestor->Uid ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

}  // namespace

POBJECT_TYPE* PsProcessType = &g_processType;

NTSTATUS PsLookupProcessByProcessId(HANDLE processId, PEPROCESS* process) {
  std::u16string name;
  const NTSTATUS known = AskHost(IdOf(processId), name);
  if (known == STATUS_INVALID_CID) return STATUS_INVALID_PARAMETER;
  // A process the host may not describe still exists; the query says so.
  auto* body = static_cast<PEPROCESS>(zvnt::ObCreateObject(&kProcessType, sizeof(EPROCESS)));
  if (body == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  body->UniqueProcessId = processId;
  *process = body;
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationProcess(HANDLE process, PROCESSINFOCLASS infoClass, PVOID info, ULONG length,
                                   PULONG returnLength) {
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(process, 0, *PsProcessType, KernelMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const ULONG processId = IdOf(static_cast<PEPROCESS>(object)->UniqueProcessId);
  // Only the id is needed from here on, so the reference is dropped now and no later return has to
  // release it.
  ObDereferenceObject(object);
  if (infoClass != ProcessImageFileName) return STATUS_INVALID_INFO_CLASS;

  std::u16string name;
  status = AskHost(processId, name);
  if (status == STATUS_INVALID_CID) {
    name.clear();
  } else if (!NT_SUCCESS(status)) {
    return status;
  }
  const std::size_t bytes = name.size() * sizeof(WCHAR);
  // The UNICODE_STRING lengths are 16-bit byte counts and MaximumLength includes the NUL. 32766
  // characters still fit (65532 + 2 = 65534); 32767 would need 65536.
  if (bytes + sizeof(WCHAR) > 0xFFFF) return STATUS_NAME_TOO_LONG;
  const auto needed = static_cast<ULONG>(sizeof(UNICODE_STRING) + bytes + sizeof(WCHAR));
  // Set before the buffer is judged, so a caller can pass a null buffer first to learn the size.
  if (returnLength != nullptr) *returnLength = needed;
  if (info == nullptr || length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  auto* answer = static_cast<PUNICODE_STRING>(info);
  // The characters follow the structure in the caller's buffer and Buffer points at them, so a
  // bytewise copy of the answer elsewhere would still refer to this buffer.
  auto* text = reinterpret_cast<PWSTR>(answer + 1);
  std::memcpy(text, name.data(), bytes);
  text[name.size()] = u'\0';
  answer->Length = static_cast<USHORT>(bytes);
  answer->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  answer->Buffer = text;
  return STATUS_SUCCESS;
}

namespace zvnt {

void SetProcessImageProvider(ProcessImageProvider provider) {
  std::shared_ptr<const ProcessImageProvider> next;
  // An empty function is stored as a null pointer, which is what the readers test before calling.
  if (provider) next = std::make_shared<const ProcessImageProvider>(std::move(provider));
  std::lock_guard<std::mutex> g(g_lock);
  g_provider = std::move(next);
}

void SetProcessOwnerProvider(ProcessOwnerProvider provider) {
  std::shared_ptr<const ProcessOwnerProvider> next;
  if (provider) next = std::make_shared<const ProcessOwnerProvider>(std::move(provider));
  std::lock_guard<std::mutex> g(g_lock);
  g_ownerProvider = std::move(next);
}

}  // namespace zvnt
