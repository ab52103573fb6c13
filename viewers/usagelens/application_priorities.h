// application.ini as the statistics viewer reads and writes it: one "<priority> <program path>" line per
// program, ordered by path (UTF-16 code units, case counts).
#pragma once

#include <map>
#include <string>

namespace zv::usagelens {

using ApplicationPriorities = std::map<std::u16string, int>;

// Lines that do not start with a number or hold no blank are passed over; a later line for a path wins. A
// missing file gives no priorities.
ApplicationPriorities ReadApplicationPriorities(const std::string& path);
// Replaces the file whole (a reader sees the old file or the new one); false when it could not be written.
bool WriteApplicationPriorities(const std::string& path, const ApplicationPriorities& priorities);

}  // namespace zv::usagelens
