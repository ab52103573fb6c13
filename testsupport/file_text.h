// What a file holds, read whole for a test to look at.
#pragma once

#include <string>

namespace zvtest {

// "" when the file cannot be read.
std::string FileText(const std::string& path);

}  // namespace zvtest
