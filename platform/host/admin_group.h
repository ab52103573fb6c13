// The admin group: besides root, its members may change the driver's state and open the service's private
// named objects. $ZENVARO_ROOT/etc/zenvaro/admin-group names it on its first line (a group name or a number);
// without that file it is "sudo", Debian's group of administrators.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zv {

std::string AdminGroupConfigPath();
// The group's id, or nullopt when no such group exists.
std::optional<gid_t> AdminGroupId();

}  // namespace zv
