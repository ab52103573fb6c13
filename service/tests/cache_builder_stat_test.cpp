// The shared build record: its bytes as other processes see them, clearing at every first mapping, the
// volume slots and the last-input tick.
#include "service/cache_builder_stat.h"

#include "common/handle_holder.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/sync_api.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

namespace {

using zv::CCacheBuilderStat;

constexpr auto kPeerBound = std::chrono::seconds(30);
using Image = std::array<unsigned char, 400>;

void Put(Image& image, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A record as freshly cleared: Version 5, the rest zero.
Image Cleared() {
  Image image{};
  Put(image, 0, 5);
  return image;
}

int RunPeer(const std::vector<std::string>& arguments) {
  zvtest::ChildProcess peer(ZV_BUILD_RECORD_PEER, arguments);
  EXPECT_TRUE(peer.started());
  return peer.Wait(kPeerBound);
}

class BuildRecordTest : public ::testing::Test {
 protected:
  // The record's bytes through a mapping of the test's own, which never clears it.
  Image Bytes() {
    Image image{};
    zv::HandleHolder mapping;
    mapping.Set(OpenFileMappingW(FILE_MAP_READ, FALSE, zv::CACHE_BUILDER_STAT_NAME));
    const void* view = mapping ? MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, image.size()) : nullptr;
    EXPECT_NE(view, nullptr);
    if (view) {
      std::memcpy(image.data(), view, image.size());
      UnmapViewOfFile(view);
    }
    return image;
  }

  zvtest::PrivateRoot m_root;
  DWORD m_now = 1000000;
  CCacheBuilderStat m_record{[this] { return m_now; }};
};

TEST_F(BuildRecordTest, AnotherProcessWritesTheRecordByteForByte) {
  ASSERT_TRUE(m_record.EnsureOpen());
  m_record.SetProgress(9);
  // The peer's clock stands just past the tick it writes, whatever the machine's uptime.
  ASSERT_EQ(RunPeer({"write", "42", "0x1122334455667788", "63", "777000", "778000"}), 0);

  Image expected = Cleared();
  Put(expected, 4, 42);                                      // BuildPercent
  Put(expected, 8, 63);                                      // FillLevel[0]
  Put(expected, 136, 0x55667788);                            // VolumeId[0], low half first
  Put(expected, 140, 0x11223344);
  Put(expected, 392, 777000);                                // LastInputTick
  EXPECT_EQ(Bytes(), expected);

  // This object's view was opened before the peer's, so it reads what the peer wrote.
  EXPECT_EQ(m_record.GetProgress(), 42u);
  EXPECT_EQ(m_record.GetVolumeValue(0x1122334455667788ull), 63u);
  EXPECT_EQ(m_record.GetLastInput(), 777000u);

  // And the peer reads what this one writes, at the same places.
  m_record.SetVolumeValue(0xAABBCCDD00000001ull, 17);
  Put(expected, 12, 17);
  Put(expected, 144, 0x00000001);
  Put(expected, 148, 0xAABBCCDD);
  EXPECT_EQ(Bytes(), expected);
}

TEST_F(BuildRecordTest, EveryFirstMappingClearsTheRecord) {
  ASSERT_TRUE(m_record.EnsureOpen());
  const auto fill = [this] {
    m_record.SetProgress(80);
    m_record.SetVolumeValue(5, 40);
    m_record.UpdateLastInput(999000);
  };

  fill();
  CCacheBuilderStat second;  // another object of the same process
  EXPECT_TRUE(second.EnsureOpen());
  EXPECT_EQ(Bytes(), Cleared());

  fill();
  ASSERT_EQ(RunPeer({"open"}), 0);  // and of another process
  EXPECT_EQ(Bytes(), Cleared());
  EXPECT_EQ(m_record.GetProgress(), 0u);
  EXPECT_EQ(m_record.GetVolumeValue(5), 0u);

  // An object that is already open does not clear it again.
  fill();
  EXPECT_TRUE(second.EnsureOpen());
  EXPECT_EQ(second.GetProgress(), 80u);
}

TEST_F(BuildRecordTest, VolumeSlots) {
  EXPECT_EQ(m_record.SetVolumeValue(100, 10), 0);
  EXPECT_EQ(m_record.SetVolumeValue(200, 20), 1);
  EXPECT_EQ(m_record.SetVolumeValue(100, 11), 0) << "a key written twice keeps its slot";
  EXPECT_EQ(m_record.GetVolumeValue(100), 11u);
  EXPECT_EQ(m_record.GetVolumeValue(200), 20u);
  EXPECT_EQ(m_record.GetVolumeValue(300), 0u) << "a key that no slot holds";
  EXPECT_EQ(m_record.GetVolumeValue(100ull << 32), 0u) << "both halves of the key count";

  for (ULONGLONG key = 3; key <= 32; ++key) EXPECT_EQ(m_record.SetVolumeValue(key * 100, 7), key - 1);
  m_record.SetProgress(55);
  m_record.UpdateLastInput(990000);
  EXPECT_EQ(m_record.SetVolumeValue(3300, 33), -1) << "a 33rd key clears the record and is dropped";
  EXPECT_EQ(Bytes(), Cleared());
  EXPECT_EQ(m_record.SetVolumeValue(3300, 33), 0) << "the cleared record stays usable";
}

TEST_F(BuildRecordTest, WithoutTheRecordReadersGetFixedValuesAndLaterCallsTryAgain) {
  // A name held by an object of another kind keeps the mutex from being made.
  zv::HandleHolder squatter;
  squatter.Set(CreateEventW(nullptr, TRUE, FALSE, zv::CACHE_BUILDER_STAT_MUTEX_NAME));
  ASSERT_TRUE(squatter);
  EXPECT_FALSE(m_record.EnsureOpen());
  EXPECT_EQ(m_record.GetProgress(), 50u);
  EXPECT_EQ(m_record.GetVolumeValue(1), 50u);
  EXPECT_EQ(m_record.GetLastInput(), 0u);
  EXPECT_EQ(m_record.UpdateLastInput(5000), 0u);
  EXPECT_EQ(m_record.SetVolumeValue(1, 1), -1);
  m_record.SetProgress(3);

  squatter.Close();
  EXPECT_TRUE(m_record.EnsureOpen());
  EXPECT_EQ(m_record.GetProgress(), 0u);
}

TEST_F(BuildRecordTest, AForeignVersionIsNotAvailable) {
  ASSERT_TRUE(m_record.EnsureOpen());
  zv::HandleHolder mapping;
  mapping.Set(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, zv::CACHE_BUILDER_STAT_NAME));
  auto* view = static_cast<ULONG*>(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 400));
  ASSERT_NE(view, nullptr);
  view[0] = 4;
  EXPECT_FALSE(m_record.EnsureOpen());
  EXPECT_EQ(m_record.GetProgress(), 50u);
  UnmapViewOfFile(view);
}

// Ticks in a table: the stored tick is written at its own time, then a tick is offered at `now`.
TEST_F(BuildRecordTest, LastInputKeepsTheMoreRecentTickAcrossTheWrap) {
  const struct {
    const char* what;
    DWORD stored;
    DWORD offered;
    DWORD now;
    DWORD kept;
  } cases[] = {
      {"newer tick replaces", 5000, 6000, 6500, 6000},
      {"older tick is refused", 6000, 5000, 6500, 6000},
      {"the same tick stays", 6000, 6000, 6500, 6000},
      {"a cleared record takes any tick", 0, 0x90000000, 0x90001000, 0x90000000},
      {"a tick after the wrap beats one before it", 0xFFFFFF00, 0x00000100, 0x00000200, 0x00000100},
      {"a tick before the wrap loses to one after it", 0x00000100, 0xFFFFFF00, 0x00000200, 0x00000100},
      {"both before the wrap, seen after it", 0xFFFFF000, 0xFFFFFF00, 0x00000010, 0xFFFFFF00},
  };
  ASSERT_TRUE(m_record.EnsureOpen());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_record.Open();  // cleared
    m_now = c.stored;
    ASSERT_EQ(m_record.UpdateLastInput(c.stored), c.stored);
    m_now = c.now;
    EXPECT_EQ(m_record.UpdateLastInput(c.offered), c.kept);
    EXPECT_EQ(m_record.GetLastInput(), c.kept);
  }
}

}  // namespace
