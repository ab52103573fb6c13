// The wall-clock time of the system as a FILETIME (UTC).
#pragma once

#include "platform/base/win_types.h"

void GetSystemTimeAsFileTime(FILETIME* time);
