// Packets through a two-device stack: a filter above a device, with completion routines, pending and the
// I/O manager's own completion.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/nt/bugcheck.h"
#include "platform/base/io_control_code.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"

namespace {

// Script and record of the lower device. A test sets pend and status before it sends a packet; the
// dispatch routines fill in the rest. With pend set, status is not used, since the test completes
// the packet itself.
struct Lower {
  bool pend = false;
  NTSTATUS status = STATUS_SUCCESS;
  PIRP pending = nullptr;
  int creates = 0, cleanups = 0, closes = 0;
};

// Script and record of the filter. skip chooses whether it gives up its stack location, the three
// on-flags are passed to IoSetCompletionRoutine, and routineResult decides whether UpperCompletion
// stops the completion. The seen fields hold what its last call was given.
struct Upper {
  bool skip = false;
  bool onSuccess = true, onError = true, onCancel = true;
  NTSTATUS routineResult = STATUS_SUCCESS;
  int calls = 0;
  PDEVICE_OBJECT seenDevice = nullptr;
  BOOLEAN seenPending = FALSE;
  NTSTATUS seenStatus = 0;
};

// What the sender's completion routine saw. seenDevice starts as a non-null marker, so finding
// null there later proves that the routine was passed null.
struct Originator {
  int calls = 0;
  PDEVICE_OBJECT seenDevice = reinterpret_cast<PDEVICE_OBJECT>(1);
  BOOLEAN seenPending = FALSE;
  NTSTATUS seenStatus = 0;
};

// Dispatch routines get only a device and a packet, so their state lives in globals. SetUp resets
// both records for each test.
Lower g_lower;
Upper g_upper;
PDEVICE_OBJECT g_lowerDevice = nullptr;

// Either keeps the packet for the test to complete later, or completes it on the spot with 7 as
// the byte count.
NTSTATUS LowerRead(PDEVICE_OBJECT, PIRP irp) {
  if (g_lower.pend) {
    // The mark and the returned STATUS_PENDING belong together: a driver that returns pending must
    // have marked its own stack location first.
    IoMarkIrpPending(irp);
    g_lower.pending = irp;
    return STATUS_PENDING;
  }
  irp->IoStatus.Status = g_lower.status;
  irp->IoStatus.Information = 7;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Taken from the global and not from the packet, which may already be freed once
  // IoCompleteRequest returns.
  return g_lower.status;
}

// With buffered I/O the input and the reply share one system buffer, so the bytes are changed in
// place. Information tells the I/O manager how many bytes to copy back to the caller.
NTSTATUS LowerControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  for (ULONG i = 0; i < in; ++i) buffer[i] = static_cast<char>(buffer[i] + 1);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = stack->Parameters.DeviceIoControl.OutputBufferLength;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS LowerOpenClose(PDEVICE_OBJECT, PIRP irp) {
  // Read before completion, after which the packet must not be touched. Whatever is neither create
  // nor cleanup counts as a close, which holds because SetUp registers this routine for those
  // three requests.
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  (major == IRP_MJ_CREATE ? g_lower.creates : major == IRP_MJ_CLEANUP ? g_lower.cleanups : g_lower.closes)++;
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Records what it was given, then either takes the packet back or lets completion go on to the
// sender.
NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  ++g_upper.calls;
  g_upper.seenDevice = device;
  g_upper.seenPending = irp->PendingReturned;
  g_upper.seenStatus = irp->IoStatus.Status;
  if (g_upper.routineResult == STATUS_MORE_PROCESSING_REQUIRED) return STATUS_MORE_PROCESSING_REQUIRED;
  // Once a driver sets a completion routine, passing the pending mark upwards is that routine's
  // job. Without this line the sender would see PendingReturned as false although IoCallDriver
  // returned STATUS_PENDING.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

// Forwards the read in one of two ways. Skipping makes the lower device use the filter's own
// location, so the filter has no place for a routine; copying fills the next location and hangs
// UpperCompletion on it.
NTSTATUS UpperRead(PDEVICE_OBJECT, PIRP irp) {
  if (g_upper.skip) {
    IoSkipCurrentIrpStackLocation(irp);
  } else {
    IoCopyCurrentIrpStackLocationToNext(irp);
    // Must follow the copy, which clears the control flags of the next location and with them any
    // routine set earlier.
    IoSetCompletionRoutine(irp, &UpperCompletion, nullptr, g_upper.onSuccess, g_upper.onError, g_upper.onCancel);
  }
  return IoCallDriver(g_lowerDevice, irp);
}

// Asking for more processing ends the I/O manager's work on the packet, so tests can still read
// its IoStatus after completion and must call IoFreeIrp themselves.
NTSTATUS OriginatorCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* o = static_cast<Originator*>(context);
  ++o->calls;
  o->seenDevice = device;
  o->seenPending = irp->PendingReturned;
  o->seenStatus = irp->IoStatus.Status;
  return STATUS_MORE_PROCESSING_REQUIRED;  // the originator frees its packet
}

// Builds a filter device on top of a named disk device and checks at the end that the pool is back
// to where it was.
class IoStack : public ::testing::Test {
 protected:
  void SetUp() override {
    PsGetCurrentThread();  // the thread's own object lives as long as the thread, outside the leak check
    // Taken before the first driver object is created, so that everything the test allocates
    // counts against it.
    leaks = zvnt::PoolSnapshot();
    g_lower = Lower{};
    g_upper = Upper{};
    lowerDriver = zvnt::CreateDriverObject(u"\\Driver\\Lower");
    upperDriver = zvnt::CreateDriverObject(u"\\Driver\\Upper");
    lowerDriver->MajorFunction[IRP_MJ_READ] = &LowerRead;
    lowerDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &LowerControl;
    lowerDriver->MajorFunction[IRP_MJ_CREATE] = &LowerOpenClose;
    lowerDriver->MajorFunction[IRP_MJ_CLEANUP] = &LowerOpenClose;
    lowerDriver->MajorFunction[IRP_MJ_CLOSE] = &LowerOpenClose;
    upperDriver->MajorFunction[IRP_MJ_READ] = &UpperRead;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\ModelDisk");
    ASSERT_EQ(IoCreateDevice(lowerDriver, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &lower), STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(upperDriver, 16, nullptr, FILE_DEVICE_DISK, 0, FALSE, &upper), STATUS_SUCCESS);
    PDEVICE_OBJECT below = nullptr;
    // Links the filter above the lower device and returns the device to forward to, which the
    // dispatch routines use as g_lowerDevice.
    ASSERT_EQ(IoAttachDeviceToDeviceStackSafe(upper, lower, &below), STATUS_SUCCESS);
    EXPECT_EQ(below, lower);
    g_lowerDevice = below;
  }

  // Undoes SetUp in reverse: unlink the stack, delete the devices, then drop the drivers they
  // belong to. The leak check comes last, when nothing should be left.
  void TearDown() override {
    // Takes the device that was attached to, not the filter.
    IoDetachDevice(lower);
    IoDeleteDevice(upper);
    IoDeleteDevice(lower);
    ObDereferenceObject(upperDriver);
    ObDereferenceObject(lowerDriver);
    EXPECT_EQ(leaks.Describe(), "");
  }

  // Builds a read as a sender without a device does. It has no stack location of its own, so it
  // fills the next one, which becomes the filter's, and sets its routine there. The caller frees
  // the packet.
  PIRP NewRead(Originator* o) {
    PIRP irp = IoAllocateIrp(upper->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(irp, &OriginatorCompletion, o, TRUE, TRUE, TRUE);
    return irp;
  }

  zvnt::PoolSnapshot leaks;
  PDRIVER_OBJECT lowerDriver = nullptr, upperDriver = nullptr;
  PDEVICE_OBJECT lower = nullptr, upper = nullptr;
};

TEST_F(IoStack, SynchronousCompletionRunsEachRoutineWithItsOwnDevice) {
  // One location for the lower device and one for the filter above it.
  EXPECT_EQ(upper->StackSize, 2);
  Originator o;
  PIRP irp = NewRead(&o);
  EXPECT_EQ(IoCallDriver(upper, irp), STATUS_SUCCESS);
  EXPECT_EQ(g_upper.calls, 1);
  EXPECT_EQ(g_upper.seenDevice, upper);
  EXPECT_FALSE(g_upper.seenPending);
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.seenDevice, nullptr);  // the originator has no stack location
  EXPECT_EQ(o.seenStatus, STATUS_SUCCESS);
  EXPECT_EQ(irp->IoStatus.Information, 7u);
  IoFreeIrp(irp);
}

// The lower device keeps the packet, so no routine runs during IoCallDriver. A second thread then
// completes it with an error, and both routines run there.
TEST_F(IoStack, PendingIsReportedUpTheStackWhenTheLowerDeviceCompletesLater) {
  g_lower.pend = true;
  Originator o;
  PIRP irp = NewRead(&o);
  EXPECT_EQ(IoCallDriver(upper, irp), STATUS_PENDING);
  EXPECT_EQ(g_upper.calls, 0);
  ASSERT_EQ(g_lower.pending, irp);
  // Joined at once, so the checks below run after the completion and need no lock.
  std::thread([irp] {
    zvnt::ScopedIrql dpc(DISPATCH_LEVEL);  // completions may come at dispatch level
    irp->IoStatus.Status = STATUS_END_OF_FILE;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }).join();
  EXPECT_EQ(g_upper.calls, 1);
  EXPECT_TRUE(g_upper.seenPending);
  EXPECT_EQ(g_upper.seenStatus, STATUS_END_OF_FILE);
  EXPECT_EQ(o.calls, 1);
  EXPECT_TRUE(o.seenPending);  // the filter's routine marked its own location
  IoFreeIrp(irp);
}

// The filter's routine halts completion on its way up. Its second IoCompleteRequest resumes from
// the filter's location, so the sender's routine runs and the filter's does not run again.
TEST_F(IoStack, MoreProcessingRequiredStopsCompletionUntilTheFilterCompletesAgain) {
  g_upper.routineResult = STATUS_MORE_PROCESSING_REQUIRED;
  Originator o;
  PIRP irp = NewRead(&o);
  EXPECT_EQ(IoCallDriver(upper, irp), STATUS_SUCCESS);
  EXPECT_EQ(g_upper.calls, 1);
  EXPECT_EQ(o.calls, 0);  // the filter owns the packet again
  // Completion had already moved back up to the filter's location when it was stopped.
  EXPECT_EQ(IoGetCurrentIrpStackLocation(irp)->DeviceObject, upper);
  irp->IoStatus.Status = STATUS_DATA_OVERRUN;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(g_upper.calls, 1);
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.seenStatus, STATUS_DATA_OVERRUN);
  IoFreeIrp(irp);
}

// Each row asks for one outcome, completes with a status and tells whether the filter's routine
// should run. Cancellation goes by the packet's cancel flag and not by its status: with only
// onCancel set, STATUS_CANCELLED without the flag does not invoke it.
TEST_F(IoStack, CompletionRoutineRunsOnlyForTheOutcomesItAskedFor) {
  struct Case {
    bool onSuccess, onError, onCancel;
    NTSTATUS status;
    bool cancel;
    bool invoked;
  };
  const Case cases[] = {
      {true, false, false, STATUS_SUCCESS, false, true},
      {false, true, false, STATUS_SUCCESS, false, false},
      {false, true, false, STATUS_IO_DEVICE_ERROR, false, true},
      {true, false, false, STATUS_IO_DEVICE_ERROR, false, false},
      {false, false, true, STATUS_CANCELLED, true, true},
      {false, false, true, STATUS_CANCELLED, false, false},
      {false, true, false, STATUS_BUFFER_OVERFLOW, false, true},  // a warning is not a success
      {true, false, false, STATUS_BUFFER_OVERFLOW, false, false},
  };
  for (const Case& c : cases) {
    g_upper = Upper{};
    g_upper.onSuccess = c.onSuccess;
    g_upper.onError = c.onError;
    g_upper.onCancel = c.onCancel;
    g_lower = Lower{};
    // Holding the packet lets the test set the cancel flag and the final status before completion
    // starts.
    g_lower.pend = true;
    Originator o;
    PIRP irp = NewRead(&o);
    EXPECT_EQ(IoCallDriver(upper, irp), STATUS_PENDING);
    if (c.cancel) {
      EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine set: only the flag
    }
    irp->IoStatus.Status = c.status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(g_upper.calls, c.invoked ? 1 : 0) << std::hex << c.status;
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.seenPending);  // propagated whether the filter's routine ran or not
    IoFreeIrp(irp);
  }
}

// As the filter gave up its location, completion goes from the lower device straight to the
// sender's routine.
TEST_F(IoStack, SkippedLocationHandsTheFiltersLocationToTheLowerDevice) {
  g_upper.skip = true;
  g_lower.status = STATUS_END_OF_FILE;
  Originator o;
  PIRP irp = NewRead(&o);
  EXPECT_EQ(IoCallDriver(upper, irp), STATUS_END_OF_FILE);
  EXPECT_EQ(g_upper.calls, 0);
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.seenStatus, STATUS_END_OF_FILE);
  IoFreeIrp(irp);
}

// The first completion uses up the stack locations, but the sender's routine keeps the packet
// allocated. The second one therefore works on valid memory and must be recognised by the state of
// the packet.
TEST_F(IoStack, CompletingTwiceStopsTheSystem) {
  g_upper.skip = true;
  PIRP irp = IoAllocateIrp(upper->StackSize, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  Originator o;
  IoSetCompletionRoutine(irp, &OriginatorCompletion, &o, TRUE, TRUE, TRUE);
  IoCallDriver(upper, irp);
  // Turns a system stop into an exception for the rest of the test. It comes after the first
  // completion, which is expected to pass.
  zvnt::ScopedThrowingBugCheck stops;
  try {
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ADD_FAILURE() << "no stop";
  } catch (const zvnt::BugCheckException& e) {
    EXPECT_EQ(e.info.code, MULTIPLE_IRP_COMPLETE_REQUESTS);
  }
  IoFreeIrp(irp);
}

TEST_F(IoStack, BufferedControlRequestCopiesTheReplyAndSignalsTheCaller) {
  char input[4] = {'a', 'b', 'c', 'd'};
  char output[6] = {};
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
  // A packet built this way belongs to the I/O manager, which frees it on completion. That is why
  // there is no IoFreeIrp here, and irp must not be used after the call.
  PIRP irp = IoBuildDeviceIoControlRequest(code, lower, input, sizeof(input), output, sizeof(output), FALSE, &done, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoCallDriver(lower, irp), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&done), 1);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, sizeof(output));
  // Each input byte goes up by one, so abcd becomes bcde. The last two output bytes are not
  // compared, since LowerControl writes only as many as came in.
  EXPECT_EQ(std::memcmp(output, "bcde", 4), 0);
}

TEST_F(IoStack, OpeningADeviceByNameSendsCreateCleanupAndOnReleaseClose) {
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\ModelDisk");
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT top = nullptr;
  lowerDriver->MajorFunction[IRP_MJ_CREATE] = &LowerOpenClose;
  // SetUp gives the filter only a read routine, so the open needs these three. Each hands its
  // location on to the lower device, which does the counting.
  upperDriver->MajorFunction[IRP_MJ_CREATE] = upperDriver->MajorFunction[IRP_MJ_CLEANUP] =
      upperDriver->MajorFunction[IRP_MJ_CLOSE] = [](PDEVICE_OBJECT, PIRP irp) {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(g_lowerDevice, irp);
      };
  ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &file, &top), STATUS_SUCCESS);
  EXPECT_EQ(top, upper);  // requests go to the top of the stack
  // The open closes its handle before it returns, which sends the cleanup at once. The file object
  // lives on through the caller's reference, so the close waits until that is dropped.
  EXPECT_EQ(g_lower.creates, 1);
  EXPECT_EQ(g_lower.cleanups, 1);
  EXPECT_EQ(g_lower.closes, 0);
  ObDereferenceObject(file);
  EXPECT_EQ(g_lower.closes, 1);

  UNICODE_STRING missing = RTL_CONSTANT_STRING(u"\\Device\\DebugMessageDevice");
  EXPECT_EQ(IoGetDeviceObjectPointer(&missing, FILE_ALL_ACCESS, &file, &top), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The driver has two devices here, the fixture's and this one. The list size is given in bytes,
// and the count reports all devices even when fewer fit.
TEST_F(IoStack, EnumeratingTooSmallAnArrayReportsTheCountAndReferencesWhatFits) {
  PDEVICE_OBJECT second = nullptr;
  ASSERT_EQ(IoCreateDevice(lowerDriver, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &second), STATUS_SUCCESS);
  PDEVICE_OBJECT list[1] = {};
  ULONG count = 0;
  EXPECT_EQ(IoEnumerateDeviceObjectList(lowerDriver, list, sizeof(list), &count), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  // Each device returned carries a reference that the caller must drop, also when the status says
  // the array was too small.
  ObDereferenceObject(list[0]);
  PDEVICE_OBJECT both[2] = {};
  EXPECT_EQ(IoEnumerateDeviceObjectList(lowerDriver, both, sizeof(both), &count), STATUS_SUCCESS);
  for (PDEVICE_OBJECT d : both) ObDereferenceObject(d);
  // The fixture knows nothing of this device, and left behind it would show up in the leak check.
  IoDeleteDevice(second);
}

}  // namespace
