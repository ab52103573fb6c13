/*
 * Wraps the named events and answers a signal by testing whether the close event exists.
 */
#include "controlpanel/instance_events.h"

#include "common/handle_holder.h"
#include "platform/win32/sync_api.h"

namespace zv {

HANDLE OpenInstanceEvent(const char16_t* name) { return OpenEventW(EVENT_ALL_ACCESS, FALSE, name); }

HANDLE CreateInstanceEvent(const char16_t* name) { return CreateEventW(nullptr, FALSE, FALSE, name); }

InstanceRequest AnswerInstanceSignal() {
  HandleHolder closeEvent;
  if (!closeEvent.Set(OpenInstanceEvent(kCloseInstanceEvent))) return InstanceRequest::ShowWindow;
  // Confirms to the waiting start; the holder then closes this handle on return.
  SetEvent(closeEvent.Get());
  return InstanceRequest::Quit;
}

}  // namespace zv
