// A helper program that must not outlive the program that started it.
#pragma once

#include <sys/types.h>

namespace zv {

// Asks the system to end the calling process with SIGTERM when its parent ends. `parent` is the parent
// seen when the process started: false when that parent has ended already, so that a death before the
// request was made is not missed. The request follows the thread that started the process.
bool EndWithParentProcess(pid_t parent);

// The parent the process had when it was loaded, before main ran.
pid_t ParentProcessAtStart();

}  // namespace zv
