/*
 * Reads the configured name anew for each lookup; a value that is wholly a number is taken as the
 * id, any other goes to GroupIdOf.
 */
#include "platform/host/admin_group.h"

#include "platform/base/zenvaro_root.h"
#include "platform/host/peer_identity.h"

#include <charconv>
#include <fstream>

namespace zv {

namespace {

constexpr const char* kDefaultAdminGroup = "sudo";

std::string ConfiguredName() {
  std::ifstream in(AdminGroupConfigPath());
  std::string line;
  if (!in || !std::getline(in, line)) return kDefaultAdminGroup;
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  // A blank first line counts as no setting.
  return first == std::string::npos ? kDefaultAdminGroup : line.substr(first, last - first + 1);
}

}  // namespace

std::string AdminGroupConfigPath() { return UnderZenvaroRoot("etc/zenvaro/admin-group"); }

std::optional<gid_t> AdminGroupId() {
  const std::string name = ConfiguredName();
  gid_t number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  // "27" is taken as the id 27, while "27x" stops short of the end and is looked up as a name.
  if (ec == std::errc() && end == name.data() + name.size()) return number;
  return GroupIdOf(name);
}

}  // namespace zv
