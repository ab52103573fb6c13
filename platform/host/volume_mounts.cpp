#include "platform/host/volume_mounts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/utf.h"
#include "platform/host/status_text.h"
#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/unicode_string.h"

namespace zv {
namespace {

NTSTATUS Link(const std::u16string& link, const std::u16string& device, bool create) {
  UNICODE_STRING linkName{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                          const_cast<char16_t*>(link.data())};
  if (!create) return IoDeleteSymbolicLink(&linkName);
  UNICODE_STRING deviceName{static_cast<USHORT>(device.size() * 2), static_cast<USHORT>(device.size() * 2),
                            const_cast<char16_t*>(device.data())};
  return IoCreateSymbolicLink(&linkName, &deviceName);
}

}  // namespace

VolumeMounts::~VolumeMounts() { DismountAll(); }

bool VolumeMounts::Mount(const VolumeMapEntry& entry, const VolumeFacts& facts, std::string* error) {
  const std::string name = Utf16ToUtf8(entry.device);
  NTSTATUS status = zvnt::hostfs::MountVolume(entry.directory, entry.device, HostfsVolumeOptions(facts));
  if (!NT_SUCCESS(status)) {
    *error = "cannot mount " + entry.directory + " as " + name + " (status " + StatusText(status) + ")";
    return false;
  }
  Mounted mounted{entry.device, {}};
  if (entry.letter != 0) {
    mounted.letterLink = std::u16string(u"\\DosDevices\\") + entry.letter + u":";
    status = Link(mounted.letterLink, entry.device, true);
    if (!NT_SUCCESS(status)) {
      zvnt::hostfs::DismountVolume(entry.device);
      *error = "cannot give " + name + " the drive letter " + Utf16ToUtf8(std::u16string(1, entry.letter)) +
               " (status " + StatusText(status) + ")";
      return false;
    }
  }
  m_mounted.push_back(std::move(mounted));
  return true;
}

NTSTATUS VolumeMounts::Dismount(std::u16string_view device, unsigned waitMs) {
  const auto mounted = std::find_if(m_mounted.begin(), m_mounted.end(),
                                    [&](const Mounted& m) { return m.device == device; });
  if (mounted == m_mounted.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  // The driver lets go of a cache file on the volume shortly after it was told to stop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  NTSTATUS status;
  while ((status = zvnt::hostfs::DismountVolume(device)) == STATUS_DEVICE_BUSY &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!NT_SUCCESS(status)) return status;
  if (!mounted->letterLink.empty()) Link(mounted->letterLink, mounted->device, false);
  m_mounted.erase(mounted);
  return STATUS_SUCCESS;
}

bool VolumeMounts::DismountAll(unsigned waitMs) {
  bool all = true;
  while (!m_mounted.empty()) {
    const Mounted volume = m_mounted.back();
    const NTSTATUS status = Dismount(volume.device, waitMs);
    if (!NT_SUCCESS(status)) {
      std::fprintf(stderr, "Zenvar: cannot dismount %s (status %s)\n", Utf16ToUtf8(volume.device).c_str(),
                   StatusText(status).c_str());
      if (!volume.letterLink.empty()) Link(volume.letterLink, volume.device, false);
      m_mounted.pop_back();
      all = false;
    }
  }
  return all;
}

}  // namespace zv
