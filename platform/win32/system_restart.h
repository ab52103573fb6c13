// Restarting the machine through the system's own command ("systemctl reboot"), started with an argument
// vector and never forced: the service manager closes every program in its own way, and inhibitors or a
// refusal leave the machine running.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zv::win32 {

// The command that asks for a restart.
std::vector<std::string> SystemRestartCommand();

// Runs `argv` and waits at most `limit` for it to end; true when it ended with status 0. A command that
// outlives the limit counts as refused.
bool RunSystemCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace zv::win32
