/*
 * Converts the realtime clock's current reading to a FILETIME; a null pointer is ignored.
 */
#include "platform/win32/time_api.h"

#include "platform/win32/file_attributes.h"

#include <ctime>

void GetSystemTimeAsFileTime(FILETIME* time) {
  if (!time) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  *time = zv::win32::FileTimeOf(now);
}
