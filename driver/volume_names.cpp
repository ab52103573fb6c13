// The names of a volume table item: its drive letter, looked up lazily and refreshed when the system reports
// a change of the volume's name, and the paths built with it.
#include <algorithm>
#include <cstring>

#include "driver/sync_request.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "driver/volume_info.h"
#include "platform/nt/irql.h"
#include "platform/nt/pnp_notification.h"
#include "platform/nt/pool.h"

namespace {

// The colon sits in the upper half so that letter and colon form one value, stored in a single
// atomic write: 'C' (0x43) gives 0x003A0043.
constexpr ULONG DOS_COLON = static_cast<ULONG>(u':') << 16;

// The sizes are compared first because std::equal reads b for as many characters as a has.
bool SameLetters(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](WCHAR x, WCHAR y) { return RtlUpcaseUnicodeChar(x) == RtlUpcaseUnicodeChar(y); });
}

}  // namespace

// A registered notification counts as done even while the letter is still 0, so callers read
// DriveLetter() afterwards. The journal and the list share one counter: after two looks the
// journal's limit of 2 refuses, while the list's limit of 5 still allows three.
bool CVolumeInfoItem::ResolveAccessName(LONG maxAttempts) {
  if (m_dosName.load() != 0 || m_notification.load() != nullptr) return true;
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) return false;
  // The attempt is counted before the check, so racing callers cannot both take the last one. With
  // a limit of 2 and two looks used, before is 2, 3 exceeds 2, and the count goes back to 2.
  const LONG before = m_resolveAttempts.fetch_add(1);
  if (before + 1 > maxAttempts) {
    m_resolveAttempts.fetch_sub(1);
    return false;
  }
  // The first look is never held back; later ones wait 5 seconds after the one before.
  const LONGLONG now = TimeBaseNow();
  LONGLONG last = m_lastResolveTime.load();
  // The exchange lets one of several simultaneous callers through. A caller held back here made no
  // look, so it returns its attempt.
  if ((before > 0 && now - last < RESOLVE_RETRY_INTERVAL) || !m_lastResolveTime.compare_exchange_strong(last, now)) {
    m_resolveAttempts.fetch_sub(1);
    return false;
  }
  const NTSTATUS status = LookUpDosName(true);
  if (NT_SUCCESS(status)) return true;
  etrace.Write(TRACE_INFORMATION, "CVolumeInfoItem:ResolveAccessName: Cannot resolve access name (0x%08lX)\n",
               static_cast<ULONG>(status));
  return false;
}

NTSTATUS CVolumeInfoItem::LookUpDosName(bool registerNotification) {
  PAGED_CODE();
  UNICODE_STRING name = DeviceNameString();
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = OpenVolumeSharingAll(&name, FILE_READ_ATTRIBUTES, 0, &file, &device);
  if (!NT_SUCCESS(status)) return status;

  // Registration comes before the name query, so a change after the query is still reported.
  if (registerNotification) {
    PVOID entry = nullptr;
    status = IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, nullptr, &OnSymLinkChange,
                                            this, &entry);
    if (NT_SUCCESS(status)) {
      PVOID none = nullptr;
      // The entry is published first and m_volume read after it, so a volume that has gone by then
      // does not leave its registration behind.
      if (!m_notification.compare_exchange_strong(none, entry)) {
        IoUnregisterPlugPlayNotificationEx(entry);  // another look registered first
      } else if (m_volume.load() == nullptr) {
        CancelNotification();  // the volume went meanwhile
      }
    }
  }
  if (NT_SUCCESS(status)) {
    UNICODE_STRING dosName{};
    status = RtlVolumeDeviceToDosName(file->DeviceObject, &dosName);
    if (NT_SUCCESS(status)) {
      // Length is in bytes, so only a letter with its colon passes; a longer name, such as a
      // folder mount point, leaves m_dosName as it was.
      if (dosName.Length == 2 * sizeof(WCHAR)) {
        m_dosName = RtlUpcaseUnicodeChar(dosName.Buffer[0]) | DOS_COLON;
      } else {
        status = STATUS_NAME_TOO_LONG;
      }
      // RtlVolumeDeviceToDosName allocates the buffer and leaves freeing it to the caller.
      ExFreePool(dosName.Buffer);
    }
  }
  ObDereferenceObject(file);
  return status;
}

// The string points into the item's own array and has no terminator, so it may be used only while
// the item is held.
UNICODE_STRING CVolumeInfoItem::DeviceNameString() {
  const USHORT bytes = static_cast<USHORT>(m_deviceNameLength * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, m_deviceName};
}

NTSTATUS CVolumeInfoItem::OnSymLinkChange(PVOID notification, PVOID context) {
  const auto* header = static_cast<const TARGET_DEVICE_CUSTOM_NOTIFICATION*>(notification);
  if (!(header->Event == GUID_IO_VOLUME_NAME_CHANGE)) return STATUS_SUCCESS;
  etrace.Write(TRACE_INFORMATION, "CVolumeInfoItem:OnSymLinkChange: PNP link changed\n");
  auto* item = static_cast<CVolumeInfoItem*>(context);
  // Cleared before the lookup, so that a failure leaves the letter unknown instead of stale.
  // Passing false keeps the existing registration and adds no second one.
  item->m_dosName = 0;
  const NTSTATUS status = item->LookUpDosName(false);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_INFORMATION, "CVolumeInfoItem:ResolveAccessName: Cannot resolve access name (0x%08lX)\n",
                 static_cast<ULONG>(status));
  }
  return STATUS_SUCCESS;
}

// The exchange hands the entry to one caller only, so it is never unregistered twice.
void CVolumeInfoItem::CancelNotification() {
  if (PVOID entry = m_notification.exchange(nullptr)) IoUnregisterPlugPlayNotificationEx(entry);
}

bool CVolumeInfo::NativeToDosPath(std::u16string_view nativePath, WCHAR (&dosPath)[zv::DIO_PATH_CHARS]) {
  for (ULONG slot = 0; slot < VOLUME_TABLE_SLOTS; ++slot) {
    VolumeItemRef item = AcquireSlot(slot);
    if (!item) continue;
    // The name must end where a path component ends, so that Volume1 never matches Volume10.
    const std::u16string_view name = item->DeviceName();
    if (name.empty() || nativePath.size() <= name.size() || nativePath[name.size()] != u'\\') continue;
    if (!SameLetters(nativePath.substr(0, name.size()), name)) continue;

    item->ResolveAccessName(LIST_RESOLVE_ATTEMPTS);
    const WCHAR letter = item->DriveLetter();
    // The zero fill and the limit of DIO_PATH_CHARS - 3 keep the last character 0; a longer rest
    // is cut. \Device\HarddiskVolume1\a.txt becomes C:\a.txt, or ?:\a.txt while the letter is
    // unknown.
    std::fill(std::begin(dosPath), std::end(dosPath), u'\0');
    dosPath[0] = letter != 0 ? letter : u'?';
    dosPath[1] = u':';
    const std::u16string_view rest = nativePath.substr(name.size());
    std::copy_n(rest.data(), std::min<std::size_t>(rest.size(), zv::DIO_PATH_CHARS - 3), dosPath + 2);
    return true;
  }
  return false;
}

std::optional<WCHAR> CVolumeInfo::DriveLetterOf(USHORT hint, ULONG serial) {
  VolumeItemRef item = GetItemByHints(hint, serial);
  if (!item) return std::nullopt;
  item->ResolveAccessName(JOURNAL_RESOLVE_ATTEMPTS);
  return item->DriveLetter();
}

bool CVolumeInfo::ResolveAccessName(PUNICODE_STRING out, USHORT hint, ULONG serial, PCUNICODE_STRING path) {
  // The 6 bytes are letter, colon and terminator. A path of 20 bytes needs 26; Length becomes 24
  // and the terminator goes to index 12.
  if (out->MaximumLength < path->Length + 6) {
    etrace.Write(TRACE_WARNING, "CVolumeInfo:ResolveAccessName: Small buffer for composed path\n");
    return false;
  }
  const std::optional<WCHAR> letter = DriveLetterOf(hint, serial);
  if (!letter) {
    etrace.Write(TRACE_WARNING, "CVolumeInfo:ResolveAccessName: Cannot get access info for hint=%lu, Vsn=0x%08lX\n",
                 static_cast<ULONG>(hint), serial);
    return false;
  }
  if (*letter == 0) return false;
  out->Buffer[0] = *letter;
  out->Buffer[1] = u':';
  std::memcpy(out->Buffer + 2, path->Buffer, path->Length);
  out->Length = static_cast<USHORT>(path->Length + 2 * sizeof(WCHAR));
  out->Buffer[out->Length / sizeof(WCHAR)] = 0;
  return true;
}
