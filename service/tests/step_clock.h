// A build clock for tests: every reading moves it on by a step, every sleep by the time slept.
#pragma once

#include "service/build_services.h"

namespace zvtest {

class StepClock : public zv::IBuildClock {
 public:
  explicit StepClock(DWORD start = 1000, DWORD step = 1) : now(start), step(step) {}
  DWORD GetTickCount() override {
    const DWORD t = now;
    now += step;
    return t;
  }
  void Sleep(DWORD milliseconds) override {
    now += milliseconds;
    ++sleeps;
  }
  DWORD now;
  DWORD step;
  int sleeps = 0;
};

}  // namespace zvtest
