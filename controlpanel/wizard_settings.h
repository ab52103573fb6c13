// What the configuration wizard's pages share: the user's choices and the detected devices. Owned by the
// wizard; the pages read and write it on the UI thread only.
#pragma once

#include "controlpanel/device_list.h"

namespace zv {

struct WizardSettings {
  bool DetectHiddenMemory = true;  // look for memory the system does not manage
  bool BuildNow = true;            // start a cache build after writing
  bool EncryptRemovable = false;   // scramble the caches of removable devices
  bool DetectionPending = false;   // the progress page detects when it becomes active
  bool ResultsReady = false;       // a detection ended and the detected page has not shown it yet
  DeviceList Devices;
};

// The wizard's buttons, combined.
inline constexpr unsigned WIZARD_BACK = 1;
inline constexpr unsigned WIZARD_NEXT = 2;
inline constexpr unsigned WIZARD_FINISH = 4;

}  // namespace zv
