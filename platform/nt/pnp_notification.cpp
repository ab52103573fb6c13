/*
 * Keeps one process-wide list of callbacks, each tied to the device behind a file object, and runs
 * those of a device when a change is reported. Registering fills an entry before linking it, and
 * returns its address as the handle for unregistering. One mutex covers linking, unlinking and a
 * whole report, so a callback must not register, unregister or report: it would lock the mutex
 * again.
 */
#include "platform/nt/pnp_notification.h"

#include <mutex>

#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/pool.h"

namespace {

constexpr ULONG kEntryTag = zvnt::PoolTag("PnpN");

struct NotificationEntry {
  LIST_ENTRY Link;
  PDEVICE_OBJECT Device;  // referenced
  PDRIVER_NOTIFICATION_CALLBACK_ROUTINE Callback;
  PVOID Context;
};

// Callbacks run with the lock held, so that unregistering waits for a running one.
struct Notifications {
  std::mutex lock;
  // An empty list points at itself, which ends the loop of a report at once.
  LIST_ENTRY entries = {&entries, &entries};
};

Notifications& Registered() {
  static auto* n = new Notifications;
  return *n;
}

}  // namespace

NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY category, ULONG, PVOID categoryData,
                                        PDRIVER_OBJECT, PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback,
                                        PVOID context, PVOID* entry) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "IoRegisterPlugPlayNotification");
  if (category != EventCategoryTargetDeviceChange || categoryData == nullptr || callback == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  auto* e = static_cast<NotificationEntry*>(ExAllocatePoolWithTag(PagedPool, sizeof(NotificationEntry), kEntryTag));
  if (e == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Matching is by device, so callbacks registered through different file objects of one device
  // all hear of its changes.
  e->Device = static_cast<PFILE_OBJECT>(categoryData)->DeviceObject;
  ObReferenceObject(e->Device);
  e->Callback = callback;
  e->Context = context;
  Notifications& n = Registered();
  {
    std::lock_guard<std::mutex> g(n.lock);
    InsertTailList(&n.entries, &e->Link);
  }
  *entry = e;
  return STATUS_SUCCESS;
}

NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID entry) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "IoUnregisterPlugPlayNotificationEx");
  if (entry == nullptr) return STATUS_INVALID_PARAMETER;
  auto* e = static_cast<NotificationEntry*>(entry);
  Notifications& n = Registered();
  {
    std::lock_guard<std::mutex> g(n.lock);
    RemoveEntryList(&e->Link);
  }
  // Once unlinked under the lock, the entry is out of reach of any report, so the reference and
  // the block can go without it.
  ObDereferenceObject(e->Device);
  ExFreePoolWithTag(e, kEntryTag);
  return STATUS_SUCCESS;
}

namespace zvnt {

ULONG ReportTargetDeviceChange(PDEVICE_OBJECT device, const GUID& event) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "ReportTargetDeviceChange");
  // Version is 1 and FileObject stays null, so a callback must tell its registration by its
  // context.
  TARGET_DEVICE_CUSTOM_NOTIFICATION notification{1, sizeof(TARGET_DEVICE_CUSTOM_NOTIFICATION), event, nullptr};
  Notifications& n = Registered();
  std::lock_guard<std::mutex> g(n.lock);
  ULONG called = 0;
  for (LIST_ENTRY* link = n.entries.Flink; link != &n.entries; link = link->Flink) {
    auto* e = CONTAINING_RECORD(link, NotificationEntry, Link);
    if (e->Device != device) continue;
    // The returned status is dropped: a callback that fails still counts and does not stop the
    // rest.
    e->Callback(&notification, e->Context);
    ++called;
  }
  return called;
}

}  // namespace zvnt
