/*
 * Runs the switching off of memory caches against a fake driver that hands out made-up volume
 * lists and counts the toggles it receives. The driver link is reset before and after each test,
 * so no connection carries over to the next one.
 */
#include "service/memory_cache_reset.h"

#include "common/driver_link.h"
#include "common/tests/driver_peer.h"

#include <gtest/gtest.h>

namespace {

class MemoryCacheResetTest : public ::testing::Test {
 protected:
  void SetUp() override { zv::ResetDriverLinkForTests(); }
  void TearDown() override { zv::ResetDriverLinkForTests(); }
  zvtest::DriverPeer m_peer;
};

TEST_F(MemoryCacheResetTest, SwitchesOffEnabledMemoryCachesOnly) {
  m_peer.handlers.volumeList = [](zv::DioVolumeList& list) {
    for (ULONG slot = 0; slot < 6; ++slot) list.Slots[slot].VolumeId = 0x100 + slot;
    list.VolumeMask = 0x3F & ~(1u << 5);          // slot 5: no volume
    list.CacheFileMask = 0x3F & ~(1u << 3);       // slot 3: memory without a cache file
    list.DisabledMask = 1u << 2;                  // slot 2: disabled
    list.ManagedMemoryMask = (1u << 1) | (1u << 3) | (1u << 5);
    list.UnmanagedMemoryMask = (1u << 2) | (1u << 4);
    // slot 0: a device cache; 1 managed and 4 unmanaged memory, enabled
  };
  m_peer.Start();
  EXPECT_TRUE(zv::SwitchOffMemoryCaches());
  // Slots 1 and 4 are the only ones left after the masks, and 4 comes last, hence 0x104 below.
  EXPECT_EQ(m_peer.handlers.CountCalls("ToggleVolume"), 2);
  EXPECT_EQ(m_peer.handlers.lastVolumeId, 0x104u);

  m_peer.handlers.volumeList = [](zv::DioVolumeList& list) {
    list.Slots[0].VolumeId = 0x100;
    list.Slots[1].VolumeId = 0x101;
    list.VolumeMask = list.CacheFileMask = 0x3;
    list.ManagedMemoryMask = 0x2;
  };
  EXPECT_TRUE(zv::SwitchOffMemoryCaches());
  // The count runs on from the first call: two toggles then and one now, for slot 1.
  EXPECT_EQ(m_peer.handlers.CountCalls("ToggleVolume"), 3);
  EXPECT_EQ(m_peer.handlers.lastVolumeId, 0x101u);
}

TEST_F(MemoryCacheResetTest, WithoutTheVolumeListNothingIsToggled) {
  // The peer is never started here, so the request for the list has nobody to answer it.
  EXPECT_FALSE(zv::SwitchOffMemoryCaches());
}

}  // namespace
