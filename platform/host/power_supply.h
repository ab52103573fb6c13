// Whether the machine runs on mains power, from the power supplies in <hostRoot>/sys/class/power_supply.
#pragma once

#include <string>

namespace zv {

// An external supply (mains, USB) that is online means mains power; external supplies that are all offline
// mean battery. A machine without external supplies (a desktop, a server, a container) runs on mains unless
// one of its batteries discharges.
bool OnMainsPower(const std::string& hostRoot = "");

}  // namespace zv
