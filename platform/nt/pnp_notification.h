// Plug-and-play notifications of the kind the driver registers: changes of a target device, reported to
// callbacks registered on a file object of that device. The system (and tests) report a change with
// zvnt::ReportTargetDeviceChange.
#pragma once

#include "platform/nt/device_object.h"
#include "platform/nt/file_object.h"

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// The volume's name (its drive letter, for one) changed.
inline constexpr GUID GUID_IO_VOLUME_NAME_CHANGE = {0x2DE97F83, 0x4C06, 0x11D2,
                                                    {0xA5, 0x32, 0x00, 0x60, 0x97, 0x13, 0x05, 0x5A}};

enum IO_NOTIFICATION_EVENT_CATEGORY {
  EventCategoryReserved = 0,
  EventCategoryHardwareProfileChange = 1,
  EventCategoryDeviceInterfaceChange = 2,
  EventCategoryTargetDeviceChange = 3,
};

// What a target-device-change callback receives.
struct TARGET_DEVICE_CUSTOM_NOTIFICATION {
  USHORT Version;
  USHORT Size;
  GUID Event;
  PFILE_OBJECT FileObject;
};

using PDRIVER_NOTIFICATION_CALLBACK_ROUTINE = NTSTATUS (*)(PVOID notification, PVOID context);

// Only EventCategoryTargetDeviceChange, with the file object as category data: the registration keeps the
// file's device referenced until it is unregistered. PASSIVE_LEVEL.
NTSTATUS IoRegisterPlugPlayNotification(IO_NOTIFICATION_EVENT_CATEGORY category, ULONG flags, PVOID categoryData,
                                        PDRIVER_OBJECT driver, PDRIVER_NOTIFICATION_CALLBACK_ROUTINE callback,
                                        PVOID context, PVOID* entry);
// No callback of the entry runs once this has returned. PASSIVE_LEVEL; not from the entry's own callback.
NTSTATUS IoUnregisterPlugPlayNotificationEx(PVOID entry);

namespace zvnt {
// Calls, at PASSIVE_LEVEL, every callback registered on a file object of `device`. Returns how many ran.
ULONG ReportTargetDeviceChange(PDEVICE_OBJECT device, const GUID& event);
}  // namespace zvnt
