#include "common/cache_file_format.h"
#include "controlpanel/allocation_request.h"

#include <gtest/gtest.h>

namespace {

using zv::AllocationJob;
using zv::DeviceList;
using zv::DeviceRecord;

// A device with one lettered volume per letter; volume ids follow from the letters, so the same letters make
// the same device.
DeviceRecord Device(std::u16string letters, std::uint32_t state, int cachePartition, std::uint64_t size,
                    std::uint32_t kind = 4, bool encrypted = false) {
  DeviceRecord d;
  d.Kind = kind;
  d.State = state;
  d.CachePartition = cachePartition;
  d.CacheSize = size;
  d.Encrypted = encrypted;
  for (const char16_t letter : letters) {
    zv::PartitionRecord p;
    p.DriveLetter = letter;
    p.DeviceName = u"\\Device\\Volume" + std::u16string(1, letter);
    p.VolumeId = 0x1000 + letter;
    d.Partitions.push_back(p);
  }
  return d;
}

DeviceList List(std::vector<DeviceRecord> devices) {
  DeviceList list;
  list.Devices = std::move(devices);
  list.CachePath = u"\\ZENVARO\\00000001.001";
  return list;
}

constexpr std::uint64_t MiB = 1 << 20;
const std::u16string E = u"E:\\ZENVARO\\00000001.001";
const std::u16string F = u"F:\\ZENVARO\\00000001.001";
const std::u16string G = u"G:\\ZENVARO\\00000001.001";

struct PlanCase {
  const char* what;
  std::vector<DeviceRecord> wanted, inForce;
  std::vector<AllocationJob> jobs;
};

TEST(PlanAllocation, MakesOneJobPerTouchedPartition) {
  const std::vector<PlanCase> cases = {
      {"nothing changed", {Device(u"EF", 2, 1, 64 * MiB)}, {Device(u"EF", 2, 1, 64 * MiB)}, {}},
      {"both unused", {Device(u"E", 4, -1, 0)}, {Device(u"E", 4, 0, 64 * MiB)}, {}},
      {"turned off: every partition deleted", {Device(u"EF", 4, 1, 64 * MiB)}, {Device(u"EF", 2, 1, 64 * MiB)},
       {{E, 0, 0}, {F, 0, 0}}},
      {"new device: only the chosen partition, rounded down", {Device(u"EF", 3, 1, 64 * MiB + 4095)},
       {Device(u"EF", 4, -1, 0)}, {{F, 64 * MiB, 0}}},
      {"moved to another partition", {Device(u"EF", 3, 0, 32 * MiB)}, {Device(u"EF", 2, 1, 32 * MiB)},
       {{E, 32 * MiB, 0}, {F, 0, 0}}},
      {"resized", {Device(u"E", 2, 0, 48 * MiB)}, {Device(u"E", 2, 0, 64 * MiB)}, {{E, 48 * MiB, 0}}},
      {"scrambled", {Device(u"E", 2, 0, 64 * MiB, 4, true)}, {Device(u"E", 2, 0, 64 * MiB)},
       {{E, 64 * MiB, zv::CF_ENCRYPTED}}},
      {"system memory", {Device(u"E", 3, 0, 64 * MiB, 1)}, {Device(u"E", 4, -1, 0, 1)}, {{E, 64 * MiB, zv::CF_MEMORY}}},
      {"a volume without a letter is reached through its device name", {Device(u"@", 3, 0, 32 * MiB)},
       {Device(u"@", 4, -1, 0)}, {{u"\\\\?\\GLOBALROOT\\Device\\Volume@\\ZENVARO\\00000001.001", 32 * MiB, 0}}},
      {"unmanaged memory, scrambled", {Device(u"E", 3, 0, 64 * MiB, 8, true)}, {Device(u"E", 3, 0, 64 * MiB, 1)},
       {{E, 64 * MiB, zv::CF_MEMORY | zv::CF_UNMANAGED | zv::CF_ENCRYPTED}}},
  };
  for (const PlanCase& c : cases) {
    const std::vector<AllocationJob> jobs = zv::PlanAllocation(List(c.wanted), List(c.inForce));
    ASSERT_EQ(jobs.size(), c.jobs.size()) << c.what;
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_EQ(jobs[i].Path, c.jobs[i].Path) << c.what;
      EXPECT_EQ(jobs[i].Size, c.jobs[i].Size) << c.what;
      EXPECT_EQ(jobs[i].Flags, c.jobs[i].Flags) << c.what;
    }
  }
}

// A device plugged in or removed between the two lists shifts the positions; the devices are still paired
// with themselves.
TEST(PlanAllocation, PairsDevicesByIdentityNotPosition) {
  const DeviceRecord stick = Device(u"G", 2, 0, 64 * MiB, 2);
  const DeviceRecord disk = Device(u"EF", 2, 1, 64 * MiB);
  const DeviceRecord pluggedIn = Device(u"H", 2, 0, 32 * MiB, 2);

  // Unchanged devices in another order, one more in force: nothing to do.
  EXPECT_TRUE(zv::PlanAllocation(List({disk, stick}), List({pluggedIn, stick, disk})).empty());

  // The stick is turned off; the disk before it in force only shifted its position.
  DeviceRecord stickOff = stick;
  stickOff.State = 4;
  const auto jobs = zv::PlanAllocation(List({disk, stickOff}), List({pluggedIn, disk, stick}));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Path, G);
  EXPECT_EQ(jobs[0].Size, 0u);

  // A wanted device missing from the configuration in force had no cache: nothing is deleted on it.
  const auto fresh = zv::PlanAllocation(List({disk, stick}), List({disk}));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].Path, G);
  EXPECT_EQ(fresh[0].Size, 64 * MiB);
}

}  // namespace
