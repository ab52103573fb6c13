#include "common/cache_file_format.h"
#include "controlpanel/allocation_request.h"

#include <gtest/gtest.h>

namespace {

using zv::AllocationDevice;
using zv::AllocationJob;

// A device with one volume per path; volume ids follow from the paths, so the same paths make the same device.
AllocationDevice Device(std::vector<std::u16string> paths, std::uint32_t state, int cachePartition,
                        std::uint64_t size, std::uint32_t kind = 4, bool encrypted = false) {
  AllocationDevice d;
  d.Kind = kind;
  d.State = state;
  d.CachePartition = cachePartition;
  d.CacheSize = size;
  d.Encrypted = encrypted;
  for (const auto& p : paths) d.Partitions.push_back({p, std::hash<std::u16string>{}(p)});
  return d;
}

constexpr std::uint64_t MiB = 1 << 20;
const std::u16string E = u"E:\\ZENVARO\\00000001.001";
const std::u16string F = u"F:\\ZENVARO\\00000001.001";
const std::u16string G = u"G:\\ZENVARO\\00000001.001";

struct PlanCase {
  const char* what;
  std::vector<AllocationDevice> wanted, inForce;
  std::vector<AllocationJob> jobs;
};

TEST(PlanAllocation, MakesOneJobPerTouchedPartition) {
  const std::vector<PlanCase> cases = {
      {"nothing changed", {Device({E, F}, 2, 1, 64 * MiB)}, {Device({E, F}, 2, 1, 64 * MiB)}, {}},
      {"both unused", {Device({E}, 4, -1, 0)}, {Device({E}, 4, 0, 64 * MiB)}, {}},
      {"turned off: every partition deleted", {Device({E, F}, 4, 1, 64 * MiB)}, {Device({E, F}, 2, 1, 64 * MiB)},
       {{E, 0, 0}, {F, 0, 0}}},
      {"new device: only the chosen partition, rounded down", {Device({E, F}, 3, 1, 64 * MiB + 4095)},
       {Device({E, F}, 4, -1, 0)}, {{F, 64 * MiB, 0}}},
      {"moved to another partition", {Device({E, F}, 3, 0, 32 * MiB)}, {Device({E, F}, 2, 1, 32 * MiB)},
       {{E, 32 * MiB, 0}, {F, 0, 0}}},
      {"resized", {Device({E}, 2, 0, 48 * MiB)}, {Device({E}, 2, 0, 64 * MiB)}, {{E, 48 * MiB, 0}}},
      {"scrambled", {Device({E}, 2, 0, 64 * MiB, 4, true)}, {Device({E}, 2, 0, 64 * MiB)},
       {{E, 64 * MiB, zv::CF_ENCRYPTED}}},
      {"system memory", {Device({E}, 3, 0, 64 * MiB, 1)}, {Device({E}, 4, -1, 0, 1)}, {{E, 64 * MiB, zv::CF_MEMORY}}},
      {"unmanaged memory, scrambled", {Device({E}, 3, 0, 64 * MiB, 8, true)}, {Device({E}, 3, 0, 64 * MiB, 1)},
       {{E, 64 * MiB, zv::CF_MEMORY | zv::CF_UNMANAGED | zv::CF_ENCRYPTED}}},
  };
  for (const PlanCase& c : cases) {
    const std::vector<AllocationJob> jobs = zv::PlanAllocation(c.wanted, c.inForce);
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
  const AllocationDevice stick = Device({G}, 2, 0, 64 * MiB, 2);
  const AllocationDevice disk = Device({E, F}, 2, 1, 64 * MiB);
  const AllocationDevice pluggedIn = Device({u"H:\\ZENVARO\\00000001.001"}, 2, 0, 32 * MiB, 2);

  // Unchanged devices in another order, one more in force: nothing to do.
  EXPECT_TRUE(zv::PlanAllocation({disk, stick}, {pluggedIn, stick, disk}).empty());

  // The stick is turned off; the disk before it in force only shifted its position.
  AllocationDevice stickOff = stick;
  stickOff.State = 4;
  const auto jobs = zv::PlanAllocation({disk, stickOff}, {pluggedIn, disk, stick});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Path, G);
  EXPECT_EQ(jobs[0].Size, 0u);

  // A wanted device missing from the configuration in force had no cache: nothing is deleted on it.
  const auto fresh = zv::PlanAllocation({disk, stick}, {disk});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].Path, G);
  EXPECT_EQ(fresh[0].Size, 64 * MiB);
}

}  // namespace
