// The speed check's requests to the driver's control device; each fails quietly without a driver.
#pragma once

#include "speedcheck/measure/measure_ports.h"

namespace zv::measure {

class ZenvarMeasureDriver final : public MeasureDriver {
 public:
  void Link() override;
  void CachingOff() override;
  void CachingOn() override;
  bool GetStat(DioStat& stat) override;
  bool GetJornal(DioJornal& jornal) override;
};

}  // namespace zv::measure
