/*
 * Makes a fresh request object for each call, so nothing is kept between calls; only the two
 * queries tell the caller of a failure.
 */
#include "speedcheck/measure/zenvar_measure_driver.h"

#include "common/driver_requests.h"
#include "common/my_exception.h"

namespace zv::measure {

void ZenvarMeasureDriver::Link() { CDriverLink().TryLinkToDriver(); }

void ZenvarMeasureDriver::CachingOff() { SignalRequest().TrySignal(DIO_NT_RESET_CACHE); }

void ZenvarMeasureDriver::CachingOn() { SignalRequest().TrySignal(DIO_NT_LOOKUP_CACHE); }

bool ZenvarMeasureDriver::GetStat(DioStat& stat) {
  // This query reports failure by an exception, which becomes false here, so callers handle both
  // queries alike.
  try {
    StatRequest().Query(DIO_NT_GET_STAT, &stat, sizeof stat);
    return true;
  } catch (const CMyException&) {
    return false;
  }
}

bool ZenvarMeasureDriver::GetJornal(DioJornal& jornal) {
  return JornalRequest().TryQuery(DIO_NT_GET_JORNAL, &jornal, sizeof jornal);
}

}  // namespace zv::measure
