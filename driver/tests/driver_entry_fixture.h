// The driver started as its host starts it: DriverEntry on a fresh driver object, with the settings in a
// registry of the test's own, the event log and the debugger captured and the clock in the test's hands.
// Whatever the start made goes with the test, and the pool must be as before.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/driver_entry.h"
#include "driver/driver_parameters.h"
#include "platform/nt/clock.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/event_log.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/pool.h"
#include "platform/nt/registry.h"
#include "platform/nt/registry_store.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/work_item.h"

namespace zv::test {

inline const char16_t kServiceKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Zenvar\\";

class DriverEntryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PsGetCurrentThread();
    ASSERT_TRUE(zvnt::StartSystemWorkers());  // the workers' thread objects live as long as they do
    leaks = std::make_unique<zvnt::PoolSnapshot>();
    driverObject = zvnt::CreateDriverObject(u"\\Driver\\Zenvar");
    CreateServiceKey(store);
    SetDriverServiceKey(kServiceKey);
    SetParameter(u"TraceLevel", 0);  // every text reaches the captured debugger
  }
  void TearDown() override {
    Unload();
    ObDereferenceObject(driverObject);
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    EXPECT_EQ(leaks->Describe(), "");
  }

  NTSTATUS Load() {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, kServiceKey);
    loaded = true;
    return DriverEntry(driverObject, &path);
  }
  void Unload() {
    if (!loaded) return;
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    DriverRelease(driverObject);
    loaded = false;
  }

  // The driver's service key, as its installation leaves it.
  static void CreateServiceKey(zvnt::RegistryStore& registry) {
    const std::u16string key(kServiceKey);
    for (size_t at = key.find(u'\\', 1); at != std::u16string::npos; at = key.find(u'\\', at + 1)) {
      ASSERT_EQ(registry.CreateKey(key.substr(0, at)), STATUS_SUCCESS);
    }
  }
  static void SetParameter(const char16_t* name, ULONG value) { WriteParameterDword(name, value); }
  static ULONG Parameter(const char16_t* name, ULONG absent = 0xDEADBEEF) {
    ULONG value = absent;
    ReadParameterDword(name, value);
    return value;
  }
  static void SetStringParameter(const char16_t* name, const std::u16string& text) {
    std::u16string key = std::u16string(kServiceKey) + u"Parameters";
    UNICODE_STRING keyName{static_cast<USHORT>(key.size() * 2), static_cast<USHORT>(key.size() * 2), key.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    ASSERT_EQ(ZwCreateKey(&handle, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    std::u16string data = text + u'\0';
    ZwSetValueKey(handle, &valueName, 0, REG_SZ, data.data(), static_cast<ULONG>(data.size() * 2));
    ZwClose(handle);
  }
  int Count(const std::string& text) const {
    const std::string all = debugger.All();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // The control device by its link, referenced, or nullptr.
  static PDEVICE_OBJECT ControlDeviceByLink() { return zvnt::ReferenceDeviceByName(u"\\DosDevices\\ZENVAR"); }

  zvnt::FakeClock clock;
  zvnt::ScopedClock useClock{clock};
  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore useStore{store};
  zvnt::CaptureEventLogSink events;
  zvnt::CaptureDebuggerSink debugger;
  std::unique_ptr<zvnt::PoolSnapshot> leaks;
  PDRIVER_OBJECT driverObject = nullptr;
  bool loaded = false;
};

}  // namespace zv::test
