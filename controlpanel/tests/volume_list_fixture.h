// The driver's volume list as a test writes it, and a machine whose disks lie under its volumes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "common/driver_link.h"
#include "common/tests/driver_peer.h"
#include "controlpanel/volume_functions.h"
#include "driver/control_records.h"
#include "platform/host/volume_disks.h"
#include "platform/host/volume_map.h"
#include "testsupport/device_tree_fixture.h"

namespace zvtest {

struct SlotFacts {
  ULONG slot;
  std::u16string device;  // "\Device\HarddiskVolume1"
  char16_t letter;        // 0: none
  std::u16string label;
  ULONGLONG volumeId;
};

// Texts are copied in byte-wise: the packed record may lie at any address.
inline void PutText(void* field, std::size_t bytes, const std::u16string& text) {
  std::memcpy(field, text.data(), std::min(bytes - sizeof(char16_t), text.size() * sizeof(char16_t)));
}

inline void PutSlot(zv::DioVolumeList& list, const SlotFacts& facts) {
  list.VolumeMask |= 1u << facts.slot;
  zv::DioVolumeSlot& slot = list.Slots[facts.slot];
  slot.VolumeId = facts.volumeId;
  slot.DriveIndex = facts.letter ? static_cast<USHORT>(facts.letter - u'A' + 1) : 0;
  PutText(slot.Label, sizeof slot.Label, facts.label);
  PutText(slot.DeviceName, sizeof slot.DeviceName, facts.device);
}

inline void PutCachePath(zv::DioVolumeList& list, const std::u16string& path) {
  PutText(list.CachePath, sizeof list.CachePath, path);
}

// A machine that knows no disk under any volume.
struct NoDisks : zv::VolumeDisks {
  std::optional<zv::VolumeDisk> DiskOfVolume(std::u16string_view) override { return std::nullopt; }
  std::optional<zv::VolumeDisk> SystemDisk() override { return std::nullopt; }
};

// A driver peer that answers with a volume list the test sets; each test links afresh.
class VolumeListTest : public ::testing::Test {
 protected:
  VolumeListTest() { zv::ResetDriverLinkForTests(); }
  ~VolumeListTest() override { zv::ResetDriverLinkForTests(); }

  void Serve(const zv::DioVolumeList& list) {
    peer.handlers.volumeList = [list](zv::DioVolumeList& out) { std::memcpy(&out, &list, sizeof out); };
    peer.Start();
  }

  DriverPeer peer;
};

}  // namespace zvtest
