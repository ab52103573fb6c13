// DOS names of volume devices and target-device-change notifications.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/nt/file_object.h"
#include "platform/nt/pnp_notification.h"
#include "platform/nt/pool.h"

namespace {

// The result points into the text passed in and owns nothing, so the text must outlive it. String
// literals do.
UNICODE_STRING Str(const char16_t* text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  return s;
}

struct Calls {
  int count = 0;
  GUID last{};
};

// Reads the notification as the custom structure, the form that carries the event GUID, and counts
// the call so that tests can compare the count before and after a step.
NTSTATUS Count(PVOID notification, PVOID context) {
  auto* calls = static_cast<Calls*>(context);
  ++calls->count;
  calls->last = static_cast<TARGET_DEVICE_CUSTOM_NOTIFICATION*>(notification)->Event;
  return STATUS_SUCCESS;
}

// Two volumes share one driver, so that a test can act on one and check that the other is left
// out.
class VolumeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = zvnt::CreateDriverObject(u"\\Driver\\Disk");
    UNICODE_STRING name = Str(u"\\Device\\HarddiskVolume3");
    ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &volume), STATUS_SUCCESS);
    name = Str(u"\\Device\\HarddiskVolume4");
    ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &other), STATUS_SUCCESS);
  }
  void TearDown() override {
    IoDeleteDevice(volume);
    IoDeleteDevice(other);
    ObDereferenceObject(driver);
    EXPECT_EQ(leaks.Describe(), "");
  }
  // Constructed before SetUp creates anything and compared at the end of TearDown, so whatever a
  // test fails to release shows up there.
  zvnt::PoolSnapshot leaks;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT volume = nullptr;
  PDEVICE_OBJECT other = nullptr;
};

TEST_F(VolumeNames, DriveLetterLinkIsPreferredToOtherLinks) {
  UNICODE_STRING dos{};
  EXPECT_EQ(RtlVolumeDeviceToDosName(volume, &dos), STATUS_OBJECT_NAME_NOT_FOUND);
  UNICODE_STRING target = Str(u"\\Device\\HarddiskVolume3");
  UNICODE_STRING guidLink = Str(u"\\??\\Volume{1b2c}");
  UNICODE_STRING letterLink = Str(u"\\DosDevices\\Z:");
  ASSERT_EQ(IoCreateSymbolicLink(&guidLink, &target), STATUS_SUCCESS);
  ASSERT_EQ(RtlVolumeDeviceToDosName(volume, &dos), STATUS_SUCCESS);
  // The name comes back in upper case and without its directory prefix.
  EXPECT_EQ(zvnt::View(dos), u"VOLUME{1B2C}");
  // The caller owns the returned buffer and must free it before the next call overwrites the
  // pointer.
  ExFreePool(dos.Buffer);
  ASSERT_EQ(IoCreateSymbolicLink(&letterLink, &target), STATUS_SUCCESS);
  ASSERT_EQ(RtlVolumeDeviceToDosName(volume, &dos), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::View(dos), u"Z:");
  // The name is two units long, so index 2 lies just past it and holds the terminator.
  EXPECT_EQ(dos.Buffer[2], 0);
  ExFreePool(dos.Buffer);
  EXPECT_EQ(RtlVolumeDeviceToDosName(other, &dos), STATUS_OBJECT_NAME_NOT_FOUND);
  // TearDown deletes only the devices and the driver, so the test removes its own links.
  IoDeleteSymbolicLink(&guidLink);
  IoDeleteSymbolicLink(&letterLink);
}

TEST_F(VolumeNames, ChangeReachesTheCallbacksOfItsDeviceUntilTheyAreUnregistered) {
  PFILE_OBJECT file = zvnt::CreateFileObject(volume);
  Calls calls;
  PVOID entry = nullptr;
  // A file object goes with the target device category, so the interface category is refused and
  // leaves nothing to unregister.
  EXPECT_EQ(IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0, file, driver, &Count, &calls, &entry),
            STATUS_INVALID_PARAMETER);
  ASSERT_EQ(IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, driver, &Count, &calls, &entry),
            STATUS_SUCCESS);
  ObDereferenceObject(file);  // the registration holds the device, not the file
  // The return value is the number of callbacks reached, and a change on the other volume reaches
  // none.
  EXPECT_EQ(zvnt::ReportTargetDeviceChange(other, GUID_IO_VOLUME_NAME_CHANGE), 0u);
  EXPECT_EQ(zvnt::ReportTargetDeviceChange(volume, GUID_IO_VOLUME_NAME_CHANGE), 1u);
  EXPECT_EQ(calls.count, 1);
  EXPECT_TRUE(calls.last == GUID_IO_VOLUME_NAME_CHANGE);
  EXPECT_EQ(IoUnregisterPlugPlayNotificationEx(entry), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::ReportTargetDeviceChange(volume, GUID_IO_VOLUME_NAME_CHANGE), 0u);
  EXPECT_EQ(calls.count, 1);
}

TEST_F(VolumeNames, MakingOrRemovingADosLinkReportsANameChangeToItsDevice) {
  Calls calls;
  PVOID entry = nullptr;
  {
    PFILE_OBJECT file = zvnt::CreateFileObject(volume);
    const NTSTATUS watched =
        IoRegisterPlugPlayNotification(EventCategoryTargetDeviceChange, 0, file, driver, &Count, &calls, &entry);
    // Released before the assertion, because a failed ASSERT returns from the test and would leave
    // the file referenced.
    ObDereferenceObject(file);
    ASSERT_EQ(watched, STATUS_SUCCESS);
  }
  UNICODE_STRING target = Str(u"\\Device\\HarddiskVolume3");
  UNICODE_STRING otherTarget = Str(u"\\Device\\HarddiskVolume4");
  // No device has this name, so a link to it has nobody to notify.
  UNICODE_STRING nowhere = Str(u"\\Device\\NotThere");
  struct Case {
    const char16_t* link;
    UNICODE_STRING* target;  // nullptr: the link is removed
    int reports;
  };
  // The rows run in order and build on the links left by earlier ones. S: is made through one
  // prefix in case 0 and removed through the other in case 6, so both prefixes must name the same
  // link and case 7 finds nothing. T: leads to the other volume, which this registration does not
  // watch.
  const Case cases[] = {
      {u"\\??\\S:", &target, 1},
      {u"\\??\\S:", &target, 0},  // a collision changes nothing
      {u"\\DosDevices\\Volume{7f}", &target, 1},
      {u"\\Device\\Alias3", &target, 0},  // not a DOS name
      {u"\\??\\T:", &otherTarget, 0},
      {u"\\??\\U:", &nowhere, 0},
      {u"\\DosDevices\\S:", nullptr, 1},
      {u"\\??\\S:", nullptr, 0},  // already gone
      {u"\\??\\Volume{7f}", nullptr, 1},
      {u"\\Device\\Alias3", nullptr, 0},
      {u"\\??\\T:", nullptr, 0},
      {u"\\??\\U:", nullptr, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    const int before = calls.count;
    UNICODE_STRING link = Str(c.link);
    if (c.target != nullptr) {
      // The status is ignored because some rows are meant to fail, such as the collision in case
      // 1. Only the number of reports counts.
      IoCreateSymbolicLink(&link, c.target);
    } else {
      IoDeleteSymbolicLink(&link);
    }
    EXPECT_EQ(calls.count - before, c.reports);
    // A row without a report leaves the GUID of an earlier row in place, so checking it there
    // would prove nothing.
    if (c.reports != 0) {
      EXPECT_TRUE(calls.last == GUID_IO_VOLUME_NAME_CHANGE);
    }
  }
  EXPECT_EQ(IoUnregisterPlugPlayNotificationEx(entry), STATUS_SUCCESS);
}

}  // namespace
