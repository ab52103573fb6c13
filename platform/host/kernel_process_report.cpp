/*
 * Turns a watch event into the kernel model's create or exit report, passing parent then process,
 * with each pid widened into a handle value.
 */
#include "platform/host/kernel_process_report.h"

#include "platform/nt/process_notify.h"

namespace zv {

void ReportToKernelModel(const ProcessEvent& event) {
  const auto handle = [](pid_t pid) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(pid)); };
  if (event.kind == ProcessEvent::Kind::Start) {
    zvnt::ReportProcessCreate(handle(event.parent), handle(event.pid));
  } else {
    zvnt::ReportProcessExit(handle(event.parent), handle(event.pid));
  }
}

}  // namespace zv
