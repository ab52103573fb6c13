// How quiet the filtered fixed volumes were since the previous look: 100 without unbuffered I/O in flight,
// 0 at 10 percent of the time busy, negative above. The run loop stores a journal batch only below 95.
#pragma once

#include "driver/control_records.h"

namespace zv {

class DiskIdleFigure {
 public:
  // The figure for the interval since the previous statistics (since the driver's start the first time).
  int Next(const DioStat& stat);

 private:
  LONGLONG m_previousNow = 0;
  LONGLONG m_previousBusyTime = 0;
};

// The driver's statistics through DIO_NT_GET_STAT into the service's one DiskIdleFigure; a failed request
// throws CMyException.
int GetDiskIdleFigure();

}  // namespace zv
