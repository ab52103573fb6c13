// Stand-ins for the allocation dialog's driver and workers: the caching switch writes down what it is asked,
// the workers wait until the test lets them run, or none can be had.
#pragma once

#include "controlpanel/alloc_dlg.h"
#include "controlpanel/tests/recording_alloc_view.h"

#include <functional>
#include <system_error>
#include <vector>

namespace zvtest {

class RecordingCaching : public zv::CachingSwitch {
 public:
  explicit RecordingCaching(Log& log) : m_log(log) {}
  void Stop() override {
    m_log.push_back("caching off");
    if (onStop) onStop();
  }
  void Resume() override { m_log.push_back("caching on"); }

  std::function<void()> onStop;  // what else happens at that moment

 private:
  Log& m_log;
};

// Holds the workers until the test lets them run; or refuses to start any.
class HeldWorkers : public zv::AllocationWorkers {
 public:
  explicit HeldWorkers(std::vector<std::function<void()>>& held, bool refuse) : m_held(held), m_refuse(refuse) {}
  void Start(std::function<void()> work) override {
    if (m_refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    m_held.push_back(std::move(work));
  }

 private:
  std::vector<std::function<void()>>& m_held;
  bool m_refuse;
};

}  // namespace zvtest
