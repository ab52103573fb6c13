// The small handle sets of a volume filter: slots, stream identity, the full set and the faults of a freed
// slot and a handle added twice.
#include <gtest/gtest.h>

#include <array>

#include "driver/client_handles_tracker.h"
#include "driver/tests/driver_fixture.h"

namespace {

using zv::test::DriverFixture;

// Gives each test an empty tracker and more file objects than it has slots, every one on a stream
// of its own.
class ClientHandles : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    tracker.Initialize(0x1234ABCD);
    // A stream is known by its FsContext pointer alone, so the address of a distinct int is enough
    // to tell the objects apart.
    for (size_t i = 0; i < files.size(); ++i) files[i].FsContext = &streams[i];
  }

  CClientHandlesTracker tracker;
  std::array<FILE_OBJECT, CLIENT_HANDLE_SLOTS + 1> files{};
  std::array<int, CLIENT_HANDLE_SLOTS + 1> streams{};
};

TEST_F(ClientHandles, HeldObjectsAndTheOtherHandlesOfTheirStreamsAreFound) {
  FILE_OBJECT sibling{};
  sibling.FsContext = &streams[0];
  FILE_OBJECT noStream{};
  EXPECT_FALSE(tracker.ContainsFileObject(&files[0]));
  EXPECT_EQ(tracker.AddFileObject(&files[0]), 1);
  EXPECT_EQ(tracker.AddFileObject(&files[1]), 2);
  EXPECT_TRUE(tracker.ContainsFileObject(&files[0]));
  EXPECT_TRUE(tracker.ContainsFileObject(&sibling));
  EXPECT_FALSE(tracker.ContainsFileObject(&files[2]));
  EXPECT_FALSE(tracker.ContainsFileObject(&noStream)) << "an object without a stream matches no empty slot";

  // Lookup matches by stream but removal by the object itself: the sibling was found above, yet
  // removing it gives -1 and leaves the count alone.
  EXPECT_EQ(tracker.RemoveFileObject(&sibling), -1);
  EXPECT_EQ(tracker.RemoveFileObject(&files[0]), 1);
  EXPECT_FALSE(tracker.ContainsFileObject(&sibling));
  EXPECT_EQ(tracker.RemoveFileObject(&files[1]), 0);
  EXPECT_EQ(tracker.RemoveFileObject(&files[1]), -1);
}

TEST_F(ClientHandles, AHandleBehindAFreedSlotIsStillFound) {
  tracker.AddFileObject(&files[0]);
  tracker.AddFileObject(&files[1]);
  tracker.AddFileObject(&files[2]);
  tracker.RemoveFileObject(&files[0]);
  tracker.RemoveFileObject(&files[1]);
  // The remaining handle was added third while the count is now 1, so a search that stopped at the
  // count or at the first empty slot would miss it.
  EXPECT_EQ(tracker.Count(), 1);
  EXPECT_TRUE(tracker.ContainsFileObject(&files[2]));
}

TEST_F(ClientHandles, AHandleAddedTwiceIsHeldOnceAndGoesWithOneRemoval) {
  EXPECT_EQ(tracker.AddFileObject(&files[0]), 1);
  EXPECT_EQ(tracker.AddFileObject(&files[0]), 1);
  EXPECT_EQ(tracker.RemoveFileObject(&files[0]), 0);
  EXPECT_FALSE(tracker.ContainsFileObject(&files[0]));
}

TEST_F(ClientHandles, TheSeventeenthHandleIsNotHeldAndTheTraceNamesTheVolume) {
  for (ULONG i = 0; i < CLIENT_HANDLE_SLOTS; ++i) ASSERT_EQ(tracker.AddFileObject(&files[i]), LONG(i + 1));
  // Zero means the handle was refused; an accepted one returns the new count, which is at least 1.
  EXPECT_EQ(tracker.AddFileObject(&files[CLIENT_HANDLE_SLOTS]), 0);
  EXPECT_FALSE(tracker.ContainsFileObject(&files[CLIENT_HANDLE_SLOTS]));
  // 305441741 is the 0x1234ABCD given to Initialize in SetUp, printed in decimal.
  EXPECT_EQ(Count("CClientHandlesTracker:AddFileObject: Too many objects for collection 305441741"), 1);
  // A freed slot takes the next one.
  tracker.RemoveFileObject(&files[3]);
  // The removal left one handle fewer than the slots, so this add brings the count back to the
  // full CLIENT_HANDLE_SLOTS.
  EXPECT_EQ(tracker.AddFileObject(&files[CLIENT_HANDLE_SLOTS]), LONG(CLIENT_HANDLE_SLOTS));
  EXPECT_TRUE(tracker.ContainsFileObject(&files[CLIENT_HANDLE_SLOTS]));
}

}  // namespace
