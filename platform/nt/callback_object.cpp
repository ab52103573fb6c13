/*
 * Keeps callback objects and the routines registered on them, and runs those routines when an
 * object is announced. One table maps each object to its registrations in order, and a separate
 * list finds objects by name. Each has its own lock, so creating or opening an object does not
 * wait for an announcement under way. A registration is its own handle and holds a reference to
 * its object until it is unregistered.
 */
#include "platform/nt/callback_object.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/nt/irql.h"
#include "platform/nt/pool.h"

struct CALLBACK_OBJECT {
  BOOLEAN AllowMultipleCallbacks;
};

namespace {

constexpr ULONG kRegistrationTag = zvnt::PoolTag("CbRg");
const zvnt::ObjectType kCallbackType = {"Callback", zvnt::PoolTag("Cbk "), nullptr};
constexpr char16_t kPowerStateName[] = u"\\Callback\\PowerState";

struct Registration {
  PCALLBACK_OBJECT Object;
  PCALLBACK_FUNCTION Function;
  PVOID Context;
};

// Announcements hold `lock` shared, so that unregistering waits for the ones under way. Named objects stay
// for good, as the system's permanent objects do.
struct CallbackTable {
  std::shared_mutex lock;
  std::map<PCALLBACK_OBJECT, std::vector<Registration*>> registrations;
  std::mutex namesLock;
  std::vector<std::pair<std::u16string, PCALLBACK_OBJECT>> names;
};

// Built on first use, so the initializer of g_powerState can already add its name.
CallbackTable& Table() {
  static auto* table = new CallbackTable;  // outlives every thread of the model
  return *table;
}

bool SameName(std::u16string_view a, std::u16string_view b, bool caseless) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (caseless ? RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

PCALLBACK_OBJECT NewObject(BOOLEAN allowMultiple) {
  auto* object = static_cast<PCALLBACK_OBJECT>(zvnt::ObCreateObject(&kCallbackType, sizeof(CALLBACK_OBJECT)));
  if (object != nullptr) object->AllowMultipleCallbacks = allowMultiple;
  return object;
}

// The system's objects exist before any driver or test looks, so that no pool snapshot counts them.
const PCALLBACK_OBJECT g_powerState = [] {
  PCALLBACK_OBJECT object = NewObject(TRUE);
  Table().names.emplace_back(kPowerStateName, object);
  return object;
}();

}  // namespace

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* callbackObject, POBJECT_ATTRIBUTES attributes, BOOLEAN create,
                          BOOLEAN allowMultipleCallbacks) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ExCreateCallback");
  *callbackObject = nullptr;
  if (attributes == nullptr || attributes->ObjectName == nullptr || attributes->ObjectName->Length == 0) {
    // A nameless object can only be created, not opened. It gets no entry in the names list, so it
    // lives by its caller's reference and those of its registrations.
    if (!create) return STATUS_INVALID_PARAMETER;
    *callbackObject = NewObject(allowMultipleCallbacks);
    return *callbackObject != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
  }
  const std::u16string_view name = zvnt::View(*attributes->ObjectName);
  const bool caseless = (attributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
  CallbackTable& table = Table();
  // Held from the search to the insertion, so that two callers creating the same name end up with
  // one object.
  std::lock_guard<std::mutex> g(table.namesLock);
  for (auto& [known, object] : table.names) {
    if (!SameName(known, name, caseless)) continue;
    // An object that is opened keeps the AllowMultipleCallbacks it was created with; the argument
    // counts only for a new one.
    ObfReferenceObject(object);
    *callbackObject = object;
    return STATUS_SUCCESS;
  }
  if (!create) return STATUS_OBJECT_NAME_NOT_FOUND;
  PCALLBACK_OBJECT object = NewObject(allowMultipleCallbacks);
  if (object == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  table.names.emplace_back(std::u16string(name), object);
  // The reference from creation stays with the names list; this second one is the caller's, so
  // dropping it does not delete the object.
  ObfReferenceObject(object);
  *callbackObject = object;
  return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT callbackObject, PCALLBACK_FUNCTION function, PVOID callbackContext) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ExRegisterCallback");
  auto* registration =
      static_cast<Registration*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Registration), kRegistrationTag));
  if (registration == nullptr) return nullptr;
  *registration = Registration{callbackObject, function, callbackContext};
  CallbackTable& table = Table();
  std::unique_lock<std::shared_mutex> g(table.lock);
  auto& list = table.registrations[callbackObject];
  // Tested under the same exclusive lock as the insertion, so two threads cannot both take the
  // single place.
  if (!callbackObject->AllowMultipleCallbacks && !list.empty()) {
    g.unlock();
    ExFreePoolWithTag(registration, kRegistrationTag);
    return nullptr;
  }
  ObfReferenceObject(callbackObject);
  list.push_back(registration);
  return registration;
}

void ExUnregisterCallback(PVOID handle) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ExUnregisterCallback");
  auto* registration = static_cast<Registration*>(handle);
  CallbackTable& table = Table();
  {
    std::unique_lock<std::shared_mutex> g(table.lock);
    auto it = table.registrations.find(registration->Object);
    if (it != table.registrations.end()) {
      std::erase(it->second, registration);
      // The key goes with the last registration, because the dereference below may delete the
      // object it points to.
      if (it->second.empty()) table.registrations.erase(it);
    }
  }
  ObfDereferenceObject(registration->Object);
  ExFreePoolWithTag(registration, kRegistrationTag);
}

void ExNotifyCallback(PVOID callbackObject, PVOID argument1, PVOID argument2) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "ExNotifyCallback");
  CallbackTable& table = Table();
  // Held while the routines run: one that registers or unregisters from inside would need this
  // lock exclusively and wait for itself.
  std::shared_lock<std::shared_mutex> g(table.lock);
  auto it = table.registrations.find(static_cast<PCALLBACK_OBJECT>(callbackObject));
  if (it == table.registrations.end()) return;
  for (Registration* registration : it->second) registration->Function(registration->Context, argument1, argument2);
}

namespace zvnt {

void AnnounceSleep() {
  ExNotifyCallback(g_powerState, reinterpret_cast<PVOID>(PO_CB_SYSTEM_STATE_LOCK), reinterpret_cast<PVOID>(0));
}

void AnnounceResume() {
  ExNotifyCallback(g_powerState, reinterpret_cast<PVOID>(PO_CB_SYSTEM_STATE_LOCK), reinterpret_cast<PVOID>(1));
}

}  // namespace zvnt
