/*
 * Issues ids for 32 slots in three rounds and collects them in a set, so the 96 ids must all
 * differ, none may be NO_VOLUME_ID, and the slot must be readable from each.
 */
#include "driver/volume_id.h"

#include <gtest/gtest.h>

#include <set>

namespace zv {
namespace {

TEST(VolumeId, ReusedSlotNeverGetsAnOldId) {
  VolumeIdSource source;
  std::set<VolumeId> seen;
  for (int round = 0; round < 3; ++round) {
    for (ULONG slot = 0; slot < 32; ++slot) {
      const VolumeId id = source.Issue(slot);
      EXPECT_NE(id, NO_VOLUME_ID);
      EXPECT_EQ(VolumeIdSlot(id), slot);
      EXPECT_TRUE(seen.insert(id).second) << "slot " << slot << " round " << round;
    }
  }
}

TEST(VolumeId, FirstIdOfSlotZeroIsNotZero) {
  VolumeIdSource source;
  EXPECT_NE(source.Issue(0), NO_VOLUME_ID);
}

}  // namespace
}  // namespace zv
