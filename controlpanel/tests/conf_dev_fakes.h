// Stand-ins for the device configuration dialog's window and ports: a view that keeps what it was told, a
// machine whose volumes, memory and cache-now event the test sets, probes that answer at once or hold until
// stopped, and an allocation and a wizard that write down their runs.
#pragma once

#include "controlpanel/conf_dev_dlg.h"
#include "platform/win32/sync_api.h"
#include "ui/testsupport/recording_help_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "ui/testsupport/queued_poster.h"
#include "ui/testsupport/recording_messages.h"

namespace zvtest {

// Holds the dialog's state in public fields that both sides share: the overrides write them, a
// test reads them back, and a test can also set them directly to play the user before the dialog
// asks. Nothing here notifies the dialog of a change, so a test that alters a field must call the
// dialog's handler itself.
class RecordingConfDevView : public zv::ConfDevDlgView {
 public:
  struct Item {
    std::u16string text;
    int image = 0;
    int overlay = 0;
  };

  void CentreOnOwner() override {}
  // The selection goes back to -1 together with the rows; an index kept from the old list would
  // otherwise point into the next one.
  void ClearDevices() override {
    devices.clear();
    selectedDevice = -1;
  }
  void AppendDevice(std::u16string_view text, int image, int overlay) override {
    devices.push_back({std::u16string(text), image, overlay});
  }
  // at() throws for an index outside the list, and a negative one turns into a huge size_t and
  // throws too, so a wrong index fails the test instead of touching other memory.
  void SetDeviceOverlay(int index, int overlay) override { devices.at(static_cast<std::size_t>(index)).overlay = overlay; }
  int SelectedDevice() const override { return selectedDevice; }
  void SelectDevice(int index) override { selectedDevice = index; }
  void ClearLocations() override {
    locations.clear();
    selectedLocation = -1;
  }
  void AppendLocation(std::u16string_view text, int image) override { locations.push_back({std::u16string(text), image, 0}); }
  int SelectedLocation() const override { return selectedLocation; }
  void SelectLocation(int index) override { selectedLocation = index; }
  // An id that was never given a text reads as an empty string, and the lookup adds no entry to
  // the map.
  std::u16string ControlText(int id) const override {
    const auto found = texts.find(id);
    return found == texts.end() ? std::u16string() : found->second;
  }
  void SetControlText(int id, std::u16string_view text) override { texts[id] = std::u16string(text); }
  bool IsChecked(int id) const override { return checked.count(id) != 0; }
  void SetChecked(int id, bool on) override {
    if (on) checked.insert(id);
    else checked.erase(id);
  }
  void EnableControl(int id, bool enable) override {
    if (enable) disabled.erase(id);
    else disabled.insert(id);
  }
  void ShowControl(int id, bool show) override {
    if (show) hidden.erase(id);
    else hidden.insert(id);
  }
  void SetDescriptionImage(int image) override { descriptionImage = image; }
  void SetSliderRange(int positions, int tickEvery) override {
    sliderPositions = positions;
    sliderTicks = tickEvery;
  }
  int SliderPosition() const override { return sliderPosition; }
  // Both ends are allowed: with SetSliderRange(10, 1), position 12 is kept as 10 and -3 as 0.
  // Before a range is set the upper end is 0, so every position lands on 0; the range has to come
  // first.
  void SetSliderPosition(int position) override { sliderPosition = std::clamp(position, 0, sliderPositions); }
  void ClearSliderStops() override { stops.clear(); }
  void AddSliderStop(zv::ui::Colour colour, int percent) override { stops.push_back({colour, percent}); }
  void SetSizeRange(int low, int high) override {
    sizeLow = low;
    sizeHigh = high;
  }
  int SizeValue() const override { return size; }
  void SetSizeValue(int megabytes) override { size = megabytes; }
  void HideDialog() override { visible = false; }
  void ShowDialog() override { visible = true; }
  void End(int result) override { ended = result; }

  bool Enabled(int id) const { return disabled.count(id) == 0; }
  bool Shown(int id) const { return hidden.count(id) == 0; }

  std::vector<Item> devices;
  int selectedDevice = -1;
  std::vector<Item> locations;
  int selectedLocation = -1;
  std::map<int, std::u16string> texts{{zv::IDC_CONF_OPTION, u"&Enable use of hidden system memory"}};
  // The last two sets hold the exceptions: a control that was never mentioned counts as enabled
  // and shown, but as not checked.
  std::set<int> checked, disabled, hidden;
  int descriptionImage = -1;
  int sliderPositions = 0, sliderTicks = 0, sliderPosition = 0;
  std::vector<zv::ui::ColourStop> stops;
  int sizeLow = 0, sizeHigh = 0, size = 0;
  bool visible = true;
  int ended = 0;  // 0: still open
};

// Answers from its fields at the moment of each call, so a test can change the machine between two
// steps of the dialog. A root missing from a map, or an unset memory, comes back as nullopt, which
// is how a test plays a query without an answer. Roots must match the key exactly, letter case
// included.
class FakeDeviceConfigSystem : public zv::DeviceConfigSystem {
 public:
  zv::DeviceList BuildDevices() override {
    ++builds;
    return devices;
  }
  std::optional<zv::PartitionSpace> Space(const std::u16string& root) override {
    const auto found = space.find(root);
    if (found == space.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::u16string> FileSystem(const std::u16string& root) override {
    const auto found = fileSystems.find(root);
    if (found == fileSystems.end()) return std::nullopt;
    return found->second;
  }
  std::optional<zv::PhysicalMemory> Memory() override { return memory; }
  // Asking does not clear the event; it stays set until ResetCacheNow, which counts its calls even
  // when the event was already clear.
  bool CacheNowSet() override { return cacheNow; }
  void ResetCacheNow() override {
    cacheNow = false;
    ++cacheNowResets;
  }

  zv::DeviceList devices;
  int builds = 0;
  std::map<std::u16string, zv::PartitionSpace> space;
  std::map<std::u16string, std::u16string> fileSystems;
  std::optional<zv::PhysicalMemory> memory;
  bool cacheNow = false;
  int cacheNowResets = 0;
};

// Measures at once with the speeds set; or, when `holdUntilStopped`, waits (at most 10 s) for the stop event
// and writes down whether it came.
class FakeDeviceProbes : public zv::DeviceConfigProbes {
 public:
  void MeasureSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD durationMs, LONG& speed, LONG& seek) override;
  void DetectUnmanagedRam(zv::DioUnmanagedMemory& result) override {
    ++detections;
    result = unmanaged;
  }

  // Guards only the fields marked below. The others are read without it, so a test sets them
  // before a measurement can start on another thread.
  std::mutex lock;
  std::vector<ULONGLONG> measured;  // volume ids, under lock
  LONG readSpeed = 0, seekTime = 0;
  bool holdUntilStopped = false;
  bool sawStop = false;  // under lock
  zv::DioUnmanagedMemory unmanaged{1, 0};
  int detections = 0;
};

// The volume id is noted before any waiting, and the lock is let go at once, so a test can see
// that a measurement has begun while it is still held. The duration is ignored. When held, the
// function returns without writing speed or seek, so the caller keeps the values it passed in.
inline void FakeDeviceProbes::MeasureSpeed(ULONGLONG volumeId, HANDLE stopEvent, DWORD, LONG& speed, LONG& seek) {
  {
    std::lock_guard guard(lock);
    measured.push_back(volumeId);
  }
  if (holdUntilStopped) {
    // The wait is bounded so that a stop that never comes leaves sawStop false after 10 s instead
    // of hanging the test. The lock is taken only after the wait, as holding it here would block a
    // test reading the measured ids.
    const bool stopped = WaitForSingleObject(stopEvent, 10000) == WAIT_OBJECT_0;
    std::lock_guard guard(lock);
    sawStop = stopped;
    return;
  }
  speed = readSpeed;
  seek = seekTime;
}

class RecordingAllocation : public zv::CacheAllocationRunner {
 public:
  // The run is noted before the callback is called, so the callback already finds it as the last
  // entry in runs. With no callback set, the run changes nothing else.
  void Run(const zv::DeviceList& wanted, const zv::DeviceList& inForce) override {
    runs.push_back({wanted, inForce});
    if (then) then();
  }
  std::vector<std::pair<zv::DeviceList, zv::DeviceList>> runs;
  std::function<void()> then;  // what the allocation did to the machine
};

// Writes down whether the dialog was in sight while it ran.
class FakeWizard : public zv::DeviceConfigWizard {
 public:
  int Run() override {
    ++runs;
    if (dialogVisible) dialogVisibleDuringRun = dialogVisible();
    return result;
  }
  int result = 0;
  int runs = 0;
  std::function<bool()> dialogVisible;
  // Starts as true, so it becomes false only when the callback was set, was asked during a run and
  // reported the dialog hidden.
  bool dialogVisibleDuringRun = true;
};

}  // namespace zvtest
