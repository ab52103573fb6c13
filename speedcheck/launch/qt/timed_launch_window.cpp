#include "speedcheck/launch/qt/timed_launch_window.h"

namespace zv::measure {
namespace {

// Stand-in until the timed start is built.
class NoLaunch : public TimedLaunchDialog {
 public:
  void SetApplicationPath(std::u16string) override {}
  void SetTitle(std::u16string) override {}
  void Run() override {}
  DWORD RunTime() const override { return 0; }
  bool Aborted() const override { return false; }
};

}  // namespace

std::unique_ptr<TimedLaunchDialog> MakeTimedLaunchDialog(QWidget*) { return std::make_unique<NoLaunch>(); }

}  // namespace zv::measure
