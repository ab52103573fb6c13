// Requests the I/O manager sends and waits for a bounded time: a device-control request and the shutdown
// notice. A packet that outlives the wait must write nothing into its sender's memory and free what it holds
// once it completes, even at dispatch level.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/io_control_code.h"
#include "platform/nt/device_io_control.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/pool.h"
#include "platform/nt/shutdown_notification.h"
#include "platform/nt/unicode_string.h"
#include "platform/nt/work_item.h"

namespace {

constexpr ULONG kBuffered = CTL_CODE(0x22, 0x801, METHOD_BUFFERED, 0);
constexpr ULONG kNeither = CTL_CODE(0x22, 0x802, METHOD_NEITHER, 0);
constexpr char kReply[] = "late reply";

// A device that holds its packets until the test completes them.
struct Held {
  bool pend = true;
  std::vector<PIRP> packets;
  std::string seen;  // one letter per request: C create, L cleanup, X close, D control, S shutdown
};
Held g_held;

NTSTATUS Finish(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS OpenClose(PDEVICE_OBJECT, PIRP irp) {
  const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  g_held.seen += major == IRP_MJ_CREATE ? 'C' : major == IRP_MJ_CLEANUP ? 'L' : 'X';
  return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS HoldOrAnswer(PDEVICE_OBJECT, PIRP irp) {
  g_held.seen += IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_SHUTDOWN ? 'S' : 'D';
  if (!g_held.pend) return Finish(irp, STATUS_SUCCESS);
  IoMarkIrpPending(irp);
  g_held.packets.push_back(irp);
  return STATUS_PENDING;
}

// Completes a held packet as the device would: the reply into the buffer its transfer method names.
void Answer(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    void* out = METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED ? irp->AssociatedIrp.SystemBuffer : irp->UserBuffer;
    std::memcpy(out, kReply, sizeof kReply);
    irp->IoStatus.Information = sizeof kReply;
  }
  Finish(irp, STATUS_SUCCESS);
}

class BoundedRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    PsGetCurrentThread();  // the thread's own object lives as long as the thread, outside the leak check
    leaks = zvnt::PoolSnapshot();
    g_held = Held{};
    driver = zvnt::CreateDriverObject(u"\\Driver\\Held");
    driver->MajorFunction[IRP_MJ_CREATE] = &OpenClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &OpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = &OpenClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &HoldOrAnswer;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = &HoldOrAnswer;
    for (const char16_t* name : {u"\\Device\\HeldOne", u"\\Device\\HeldTwo"}) {
      UNICODE_STRING n;
      RtlInitUnicodeString(&n, name);
      PDEVICE_OBJECT device = nullptr;
      ASSERT_EQ(IoCreateDevice(driver, 0, &n, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
      device->Flags |= DO_BUFFERED_IO;
      device->Flags &= ~DO_DEVICE_INITIALIZING;
      devices.push_back(device);
    }
  }
  void TearDown() override {
    for (PIRP irp : g_held.packets) Answer(irp);
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    for (PDEVICE_OBJECT device : devices) IoDeleteDevice(device);
    ObDereferenceObject(driver);
    // The system's worker threads live on, each with its thread object.
    for (const zvnt::PoolTagUsage& leak : leaks.Leaks()) {
      if (leak.tag != zvnt::PoolTag("Thre")) ADD_FAILURE() << "leaked: " << zvnt::TagText(leak.tag);
    }
  }

  PFILE_OBJECT Open() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\HeldOne");
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    EXPECT_EQ(IoGetDeviceObjectPointer(&name, 0, &file, &top), STATUS_SUCCESS);
    return file;
  }

  zvnt::PoolSnapshot leaks;
  PDRIVER_OBJECT driver = nullptr;
  std::vector<PDEVICE_OBJECT> devices;
};

TEST_F(BoundedRequests, ControlRequestAnsweredInTimeBringsItsReplyBack) {
  for (ULONG code : {kBuffered, kNeither}) {
    SCOPED_TRACE(code);
    g_held = Held{};
    PFILE_OBJECT file = Open();
    std::vector<char> output(32, '-');
    IO_STATUS_BLOCK iosb{};
    std::thread device([] {
      for (int i = 0; i < 10'000 && g_held.packets.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(g_held.packets.size(), 1u);
      Answer(g_held.packets.front());
      g_held.packets.clear();
    });
    EXPECT_EQ(zvnt::DeviceIoControlFile(file, code, nullptr, 0, output.data(), 32, &iosb), STATUS_SUCCESS);
    device.join();
    EXPECT_EQ(iosb.Information, sizeof kReply);
    EXPECT_STREQ(output.data(), kReply);
    EXPECT_EQ(output[sizeof kReply], '-') << "nothing beyond the reply";
    ObDereferenceObject(file);
  }
}

TEST_F(BoundedRequests, ControlRequestOutlivingTheWaitKeepsItsOwnBuffersAndOpenUntilItCompletes) {
  struct Case {
    const char* what;
    ULONG code;
    bool atDispatch;  // completed from a DPC: the request's open is let go of by a work item
  };
  for (const Case& c : {Case{"buffered", kBuffered, false}, Case{"neither", kNeither, false},
                        Case{"buffered, completed at dispatch level", kBuffered, true}}) {
    SCOPED_TRACE(c.what);
    g_held = Held{};
    PFILE_OBJECT file = Open();
    auto output = std::make_unique<char[]>(32);
    auto iosb = std::make_unique<IO_STATUS_BLOCK>();
    const char input[] = "question";
    // The device holds the packet: the wait ends whatever the machine's speed.
    EXPECT_EQ(zvnt::DeviceIoControlFile(file, c.code, const_cast<char*>(input), sizeof input, output.get(), 32,
                                        iosb.get(), 1),
              STATUS_IO_TIMEOUT);
    EXPECT_EQ(iosb->Status, STATUS_IO_TIMEOUT);
    ASSERT_EQ(g_held.packets.size(), 1u);
    PIRP held = g_held.packets.front();
    g_held.packets.clear();
    const void* in = c.code == kBuffered ? held->AssociatedIrp.SystemBuffer
                                         : IoGetCurrentIrpStackLocation(held)->Parameters.DeviceIoControl.Type3InputBuffer;
    EXPECT_STREQ(static_cast<const char*>(in), input);
    // The caller lets go of everything; the sanitizer build sees any write into it.
    output.reset();
    iosb.reset();
    ObDereferenceObject(file);
    EXPECT_EQ(g_held.seen, "CLD") << "the packet still holds the open";
    if (c.atDispatch) {
      std::thread([held] {
        zvnt::ScopedIrql dpc(DISPATCH_LEVEL);
        Answer(held);
      }).join();
      ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    } else {
      Answer(held);
    }
    EXPECT_EQ(g_held.seen, "CLDX") << "closed once the packet completed";
  }
}

TEST_F(BoundedRequests, ShutdownGoesOnPastADeviceThatDoesNotAnswerInTime) {
  for (PDEVICE_OBJECT device : devices) ASSERT_EQ(IoRegisterShutdownNotification(device), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::SendShutdownRequests(1), 2u);
  EXPECT_EQ(g_held.seen, "SS") << "each device in turn, none waited for without end";
  for (PDEVICE_OBJECT device : devices) EXPECT_FALSE(device->Flags & DO_SHUTDOWN_REGISTERED);
  ASSERT_EQ(g_held.packets.size(), 2u);
  EXPECT_EQ(zvnt::SendShutdownRequests(1), 0u) << "sent once";
  // TearDown completes the held packets, which let go of their devices: the leak check sees them freed.
}

TEST_F(BoundedRequests, ShutdownAnsweredInTimeCountsNothingLate) {
  g_held.pend = false;
  ASSERT_EQ(IoRegisterShutdownNotification(devices[1]), STATUS_SUCCESS);
  ASSERT_EQ(IoRegisterShutdownNotification(devices[0]), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::SendShutdownRequests(), 0u);
  EXPECT_EQ(g_held.seen, "SS");
}

}  // namespace
