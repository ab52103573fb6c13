/*
 * Each call turns the growth of the driver's running totals since the last call into a figure: a
 * span of 1000 with 50 busy gives 100 - 50 = 50.
 */
#include "service/disk_idle_figure.h"

#include "common/driver_requests.h"

namespace zv {

int DiskIdleFigure::Next(const DioStat& stat) {
  // The added 1 keeps the divisor above zero when two looks fall on the same tick.
  const LONGLONG span = stat.Now - m_previousNow + 1;
  const LONGLONG busy = stat.BusyTime - m_previousBusyTime;
  m_previousNow = stat.Now;
  m_previousBusyTime = stat.BusyTime;
  return static_cast<int>(100 - busy * 10 * 100 / span);
}

int GetDiskIdleFigure() {
  static DiskIdleFigure figure;
  StatRequest request;
  request.Query(DIO_NT_GET_STAT);
  return figure.Next(request.OutRecord);
}

}  // namespace zv
