/*
 * Reads the small text files of each power supply and returns at the first external one that is
 * online.
 */
#include "platform/host/power_supply.h"

#include <filesystem>
#include <fstream>

namespace zv {
namespace {

// A file that cannot be read gives an empty string, which matches none of the values compared
// below.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

bool OnMainsPower(const std::string& hostRoot) {
  std::error_code error;
  std::filesystem::directory_iterator supplies(hostRoot + "/sys/class/power_supply", error);
  if (error) return true;
  bool externalSeen = false;
  bool discharging = false;
  for (const auto& supply : supplies) {
    const std::string type = FirstLine(supply.path() / "type");
    if (type == "Battery") {
      if (FirstLine(supply.path() / "status") == "Discharging") discharging = true;
    } else if (type == "Mains" || type.rfind("USB", 0) == 0) {
      externalSeen = true;
      if (FirstLine(supply.path() / "online") == "1") return true;
    }
  }
  // No external supply was online if the loop ends, so having seen one settles it; otherwise the
  // batteries decide.
  return externalSeen ? false : !discharging;
}

}  // namespace zv
