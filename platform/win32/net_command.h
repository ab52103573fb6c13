// "NET START <service>" and "NET STOP <service>": the service named by its display name (or its service name),
// started or stopped through the service manager. The words after the verb make the name, joined by blanks,
// so that a display name works quoted or not. Exit codes: 0 done, 1 usage, 2 failed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zv::win32 {

int RunNetCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace zv::win32
