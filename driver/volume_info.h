// CVolumeInfo: the driver's table of the volumes it filters, 32 slots. Each item holds a volume's names,
// serial number, drive letter, hint, state flags, cache hints and the result of a read-speed measurement.
// Items are found and used without a table lock: a user acquires an item (its count rises only while the item
// names a volume) and a slot is claimed again only once its count is back at 0.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "driver/control_handlers.h"
#include "driver/control_records.h"
#include "driver/volume_flags.h"
#include "driver/volume_id.h"
#include "platform/nt/file_object.h"

constexpr ULONG VOLUME_TABLE_SLOTS = 32;
constexpr ULONG VOLUME_LABEL_CHARS = 32;
constexpr ULONG VOLUME_DEVICE_NAME_CHARS = 64;
constexpr LONG NO_VOLUME_HINT = -1;
// How often the drive letter is looked for: by the journal, and by the volume list and path conversion.
constexpr LONG JOURNAL_RESOLVE_ATTEMPTS = 2;
constexpr LONG LIST_RESOLVE_ATTEMPTS = 5;
// The least time between two looks for a volume's drive letter, 100-ns units.
constexpr LONGLONG RESOLVE_RETRY_INTERVAL = 50'000'000;
// The measurement's read size, before it is rounded up to the sector size.
constexpr ULONG MEASURE_READ_SIZE = 4 * 1024 * 1024;

class CVolumeInfo;

class CVolumeInfoItem {
 public:
  zv::VolumeId Id() const { return m_id.load(); }
  ULONG Serial() const { return m_serial; }
  USHORT Hint() const { return static_cast<USHORT>(m_flags.load() & VF_HINT_MASK); }
  ULONG StateFlags() const { return m_flags.load() & VF_STATE_MASK; }
  std::u16string_view DeviceName() const { return {m_deviceName, m_deviceNameLength}; }
  std::u16string_view Label() const { return {m_label, m_labelLength}; }
  // The drive letter, upper case; 0 until it is known.
  WCHAR DriveLetter() const { return static_cast<WCHAR>(m_dosName.load() & 0xFFFF); }

  // Looks the drive letter up unless it is known or a change notification will tell it; at most
  // `maxAttempts` looks in the item's life, at most one every 5 seconds, only at passive level. True when
  // nothing more is to be done now.
  bool ResolveAccessName(LONG maxAttempts);

 private:
  friend class CVolumeInfo;
  friend class VolumeItemRef;

  bool Acquire();
  void Release();
  // Opens the volume's device, registers for its name changes when asked, and stores its drive letter.
  NTSTATUS LookUpDosName(bool registerNotification);
  static NTSTATUS OnSymLinkChange(PVOID notification, PVOID context);
  void CancelNotification();
  UNICODE_STRING DeviceNameString();
  // The work item of a started measurement: measures, then releases the item.
  static void MeasureWorkItem(PDEVICE_OBJECT device, PVOID context);
  void MeasureSpeed(ULONG durationMs);
  void MeasureReads(PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG sectorSize, PVOID buffer, ULONG bufferSize,
                    ULONG durationMs);

  std::atomic<LONG> m_refs{0};
  std::atomic<LONG> m_resolveAttempts{0};
  std::atomic<LONGLONG> m_lastResolveTime{0};
  std::atomic<PVOID> m_notification{nullptr};
  std::atomic<PDEVICE_OBJECT> m_volume{nullptr};
  std::atomic<zv::VolumeId> m_id{zv::NO_VOLUME_ID};
  ULONG m_serial = 0;
  WCHAR m_label[VOLUME_LABEL_CHARS] = {};
  USHORT m_labelLength = 0;
  WCHAR m_deviceName[VOLUME_DEVICE_NAME_CHARS] = {};
  USHORT m_deviceNameLength = 0;
  std::atomic<ULONG> m_dosName{0};  // letter in the low half, ':' in the high half; 0 = unknown
  std::atomic<ULONG> m_flags{0};
  std::atomic<LONGLONG> m_cacheFileSize{0};
  std::atomic<ULONG> m_fillLevel{0};
  std::atomic<LONG> m_randomReadSpeed{0};
  std::atomic<ULONG> m_measuredSpeed{0};
  std::atomic<ULONG> m_measuredSeek{0};
  std::atomic<ULONG> m_measureProgress{zv::DIO_MS_DONE};
  std::atomic<bool> m_measuring{false};  // from a start until its work item has finished
};

// An acquired item; released when it goes.
class VolumeItemRef {
 public:
  VolumeItemRef() = default;
  explicit VolumeItemRef(CVolumeInfoItem* item) : m_item(item) {}
  ~VolumeItemRef() { Reset(); }
  VolumeItemRef(VolumeItemRef&& other) noexcept : m_item(other.m_item) { other.m_item = nullptr; }
  VolumeItemRef& operator=(VolumeItemRef&& other) noexcept;
  VolumeItemRef(const VolumeItemRef&) = delete;
  VolumeItemRef& operator=(const VolumeItemRef&) = delete;

  explicit operator bool() const { return m_item != nullptr; }
  CVolumeInfoItem* operator->() const { return m_item; }
  CVolumeInfoItem* Get() const { return m_item; }
  // Hands the acquisition over to the caller, who releases it with VolumeItemRef(item).
  CVolumeInfoItem* Detach();
  void Reset();

 private:
  CVolumeInfoItem* m_item = nullptr;
};

enum class VolumeToggle { NoVolume, Enabled, Disabled };

class CVolumeInfo {
 public:
  // Claims the first free slot; returns the volume's 16-bit hint, or NO_VOLUME_HINT when all are taken.
  LONG AddItem(PDEVICE_OBJECT volume, ULONG stateFlags, ULONG serial, std::u16string_view label,
               std::u16string_view deviceName);
  // The volume goes: its item names no volume from now on, and its slot is free once every user released it.
  void RemoveItem(PDEVICE_OBJECT volume);
  LONG Count() const { return m_count.load(); }

  VolumeItemRef FindItem(PDEVICE_OBJECT volume);
  VolumeItemRef FindItem(zv::VolumeId id);
  // By hint, else by serial number when exactly one volume has it.
  VolumeItemRef GetItemByHints(USHORT hint, ULONG serial);

  void SetFlags(PDEVICE_OBJECT volume, ULONG flags);
  void ClearFlags(PDEVICE_OBJECT volume, ULONG flags);
  // True when every one of `flags` is set; `unknown` for a volume that is not in the table.
  bool TestFlags(PDEVICE_OBJECT volume, ULONG flags, bool unknown);
  // +1 when the end moved outward, -1 inward, 0 unchanged. With `advanceOnly` it only grows, and the
  // end-of-file marker (-1) changes nothing.
  LONG SetCacheFileSize(PDEVICE_OBJECT volume, LONGLONG endOfFile, bool advanceOnly);
  void SetHints(PDEVICE_OBJECT volume, std::optional<ULONG> fillLevel, std::optional<LONG> randomReadSpeed);

  // The control requests. An id that names no volume changes nothing.
  // Flips VF_DISABLED; *volume (optional) receives the volume, referenced, for the cache manager to act on.
  VolumeToggle ToggleDisabled(zv::VolumeId id, PDEVICE_OBJECT* volume = nullptr);
  void FillVolumeList(zv::DioVolumeList& list);
  // `reply` arrives cleared; STATUS_NOT_FOUND when the id names no volume.
  NTSTATUS GetVolumeInformation(zv::VolumeId id, zv::DioVolumeInfo& reply);
  void SetFillLevel(zv::VolumeId id, ULONG fillLevel);
  // Start, poll or stop. A start queues the measurement on a work item of `workDevice`; at most one runs per
  // volume, and a start while one runs answers as a poll and starts nothing.
  zv::MeasureReply MeasureCommand(zv::VolumeId id, ULONG command, ULONG durationMs, PDEVICE_OBJECT workDevice);
  bool NativeToDosPath(std::u16string_view nativePath, WCHAR (&dosPath)[zv::DIO_PATH_CHARS]);
  // The drive letter of the volume the hints name, looked up as the journal may; 0 while it is not known,
  // nothing when no volume has those hints.
  std::optional<WCHAR> DriveLetterOf(USHORT hint, ULONG serial);
  // The journal's path: drive letter and colon followed by `path`, into `out`.
  bool ResolveAccessName(PUNICODE_STRING out, USHORT hint, ULONG serial, PCUNICODE_STRING path);

 private:
  VolumeItemRef AcquireSlot(ULONG slot);

  std::atomic<LONG> m_count{0};
  std::atomic<ULONG> m_claims{0};
  zv::VolumeIdSource m_ids;
  CVolumeInfoItem m_items[VOLUME_TABLE_SLOTS];
};
