/*
 * Checks the decision whether the machine runs on mains power. Each case is written as a small
 * sysfs tree into a temporary folder, and OnMainsPower reads that folder in place of the real
 * root. The cases cover machines without supplies, external supplies on and off, and batteries
 * alone.
 */
#include "platform/host/power_supply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

// One supply: its folder name and attribute files.
using Supply = std::map<std::string, std::string>;

// The temporary root outlives the call in the return statement, so the files are still there while
// they are read.
bool OnMainsWith(const std::map<std::string, Supply>& supplies) {
  zvtest::TempDir root("power");
  const std::filesystem::path folder = std::filesystem::path(root.path()) / "sys/class/power_supply";
  std::filesystem::create_directories(folder);
  for (const auto& [name, attributes] : supplies) {
    std::filesystem::create_directories(folder / name);
    // Each stream is a temporary that closes at the end of its statement, so the value is on disk
    // before the next step. The line break matches what sysfs attributes end with.
    for (const auto& [attribute, value] : attributes) std::ofstream(folder / name / attribute) << value << "\n";
  }
  return zv::OnMainsPower(root.path());
}

TEST(PowerSupply, MainsOnlineMeansMainsAndBatteriesDecideOnlyWithoutExternalSupplies) {
  struct Case {
    const char* name;
    std::map<std::string, Supply> supplies;
    bool onMains;
  };
  // One external supply online is enough: the USB charger at 1 outweighs AC at 0, and AC at 1
  // outweighs a discharging mouse battery. With batteries alone, Discharging means no mains and
  // Full means mains.
  const Case cases[] = {
      {"no supplies (desktop, container)", {}, true},
      {"plugged laptop", {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, true},
      {"unplugged laptop", {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, false},
      {"USB-C charger", {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"AC", {{"type", "Mains"}, {"online", "0"}}}}, true},
      {"battery only, discharging", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}}, false},
      {"battery only, full", {{"BAT0", {{"type", "Battery"}, {"status", "Full"}}}}, true},
      {"a mouse's battery", {{"hid-mouse", {{"type", "Battery"}, {"status", "Discharging"}}}, {"AC", {{"type", "Mains"}, {"online", "1"}}}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(OnMainsWith(c.supplies), c.onMains) << c.name;
}

}  // namespace
