// Temporary and counted strings, the time base, synchronous requests and the media test.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "driver/counted_string.h"
#include "driver/lookaside_lists.h"
#include "driver/media_test.h"
#include "driver/sync_request.h"
#include "driver/temp_string.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "platform/nt/bugcheck.h"
#include "platform/nt/clock.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/thread_state.h"

namespace {

// Base of the tests that use pool memory. The snapshot is taken before the trace channel and the
// lists exist and is compared after both are gone, so whatever a test leaves allocated fails that
// test in TearDown.
class KernelSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    PsGetCurrentThread();  // the thread's own object lives as long as the thread
    // Taken again here because the thread's object may have been allocated just above; with the
    // older snapshot it would count as a leak.
    leaks = zvnt::PoolSnapshot();
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    ASSERT_EQ(CreateLookasideLists(), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The reverse of SetUp. Both must be gone before the comparison, or their own memory would be
    // reported.
    DeleteLookasideLists();
    etrace.Destroy();
    EXPECT_EQ(leaks.Describe(), "");
  }
  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
};

TEST_F(KernelSupport, TemporaryStringComesFromItsListAndGoesBackWithItsOwner) {
  {
    CNonPagedTempUniStringAutoClean temp;
    // 259 characters of two bytes are 518 bytes, the MaximumLength expected below. Length starts
    // at 0, so text can be appended at once.
    ASSERT_TRUE(temp.Allocate(259 * sizeof(WCHAR)));
    PUNICODE_STRING s = temp.String();
    EXPECT_EQ(s->Length, 0);
    EXPECT_EQ(s->MaximumLength, 518);
    EXPECT_EQ(RtlAppendUnicodeToString(s, u"\\Device\\HarddiskVolume2\\x.exe"), STATUS_SUCCESS);
    EXPECT_EQ(g_Lists.TempStrings->Lookaside().TotalAllocates, 1u);
  }
  CNonPagedTempUniStringAutoClean again;
  ASSERT_TRUE(again.Allocate(64));  // the first block is current still
  EXPECT_EQ(g_Lists.TempStrings->Lookaside().TotalAllocates, 1u);
}

TEST_F(KernelSupport, TemporaryStringWithoutMemoryIsTraced) {
  // Fails the first allocation made with the block tag from here on, which is the block that
  // Allocate needs. A failed Allocate leaves String() null and traces one line.
  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("zvtb"));
  CNonPagedTempUniStringAutoClean temp;
  EXPECT_FALSE(temp.Allocate(32));
  EXPECT_EQ(temp.String(), nullptr);
  EXPECT_EQ(debugger.All(), "zvdrv: CNonPagedTempUniStringAutoClean:Allocate: Cannot allocate temp string buffer\n");
}

TEST_F(KernelSupport, CountedStringKeepsItsBufferBehindItsHeaderAndChecksItsRoom) {
  // The size is in bytes: 10 bytes hold five characters, so "abcd" takes 8 and leaves exactly the
  // two that the NUL at Buffer[4] needs.
  PUNICODE_STRING s = AllocateCountedString(10, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(s->Buffer), reinterpret_cast<char*>(s + 1));
  EXPECT_EQ(RtlAppendUnicodeToString(s, u"abcd"), STATUS_SUCCESS);
  TerminateCountedString(s);
  EXPECT_EQ(s->Buffer[4], 0);
  EXPECT_EQ(WideTextCharacters(s->Buffer), 4u);
  EXPECT_EQ(WideTextBytes(s->Buffer), 8u);
  UNICODE_STRING same = RTL_CONSTANT_STRING(u"abcd");
  UNICODE_STRING other = RTL_CONSTANT_STRING(u"ABCD");
  EXPECT_TRUE(EqualCountedStrings(s, &same));
  EXPECT_FALSE(EqualCountedStrings(s, &other));  // bytes, not letters

  // Turns a bug check into an exception for the rest of this scope, so one test can go through
  // several of them.
  zvnt::ScopedThrowingBugCheck stops;
  s->Length = 10;  // full: no room for the NUL
  EXPECT_THROW(TerminateCountedString(s), zvnt::BugCheckException);
  s->MaximumLength = 11;  // one byte is not room for a two-byte NUL either
  EXPECT_THROW(TerminateCountedString(s), zvnt::BugCheckException);
  // Length 10 within MaximumLength 11 passes; only a Length beyond the maximum, such as the 12
  // below, stops the system.
  CheckCountedString(s);
  s->Length = 12;
  EXPECT_THROW(CheckCountedString(s), zvnt::BugCheckException);
  FreeCountedString(s);
  FreeCountedString(nullptr);
  // With no room asked for there is a header but no buffer. The header still has to be freed.
  PUNICODE_STRING empty = AllocateCountedString(0, false);
  EXPECT_EQ(empty->Buffer, nullptr);
  FreeCountedString(empty);
}

TEST(TimeBase, ElapsedIsNeverNegative) {
  // 100 seconds in units of 100 ns, which is exactly 6400 ticks of 156'250, so the 20 ms added
  // below cross one tick boundary and not two.
  zvnt::FakeClock clock(100 * 10'000'000LL);
  zvnt::ScopedClock use(clock);
  TimeBaseInitialize();
  LONGLONG start = TimeBaseNow();
  EXPECT_EQ(start % 156'250, 0);  // tick granularity
  clock.AdvanceMs(20);
  EXPECT_EQ(TimeBaseElapsed(start), 156'250);  // one tick of 15.625 ms has passed
  // Half a second ahead of now. A start in the future yields 0 and is also pulled back to the
  // current time, since the argument is updated in place; later calls then measure from there.
  LONGLONG future = TimeBaseNow() + 5'000'000;
  EXPECT_EQ(TimeBaseElapsed(future), 0);
  EXPECT_EQ(future, TimeBaseNow());
}

// What LowerQuery is told and what it saw. topLevelSeen starts as 1, so finding nullptr there
// proves both that the query arrived and that the top-level request was cleared for it.
struct Lower {
  bool pend = false;
  PIRP topLevelSeen = reinterpret_cast<PIRP>(1);
  PIRP pending = nullptr;
};
// Global because a dispatch routine is a plain function and gets no context of the test's own.
Lower g_lower;

// Stands in for the file system below: fills the whole system buffer with 0x5A and completes the
// request, either before returning or from another thread.
NTSTATUS LowerQuery(PDEVICE_OBJECT, PIRP irp) {
  g_lower.topLevelSeen = IoGetTopLevelIrp();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  EXPECT_EQ(stack->Parameters.QueryFile.FileInformationClass, FileStandardInformation);
  std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, stack->Parameters.QueryFile.Length);
  irp->IoStatus.Information = stack->Parameters.QueryFile.Length;
  irp->IoStatus.Status = STATUS_SUCCESS;
  if (g_lower.pend) {
    // Has to come before the thread starts, as the request may be completed at any moment after
    // that and must not be touched here again.
    IoMarkIrpPending(irp);
    std::thread([irp] { IoCompleteRequest(irp, IO_NO_INCREMENT); }).detach();
    return STATUS_PENDING;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Runs the same query against a lower driver that completes at once and one that pends. In both
// cases the result must be complete on return and the caller's top-level request back in place.
TEST_F(KernelSupport, QueryWaitsForAPendingRequestAndRestoresTheTopLevelRequest) {
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Fs");
  driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = &LowerQuery;
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device), STATUS_SUCCESS);
  PFILE_OBJECT file = zvnt::CreateFileObject(device);
  // Merely a recognisable value to compare with; it does not point to a request.
  PIRP outer = reinterpret_cast<PIRP>(0x1234);
  IoSetTopLevelIrp(outer);
  // Lives across both rounds and is freed once after them, so the second query works with the
  // packet the first one left.
  PIRP packet = nullptr;
  for (bool pend : {false, true}) {
    g_lower = Lower{};
    g_lower.pend = pend;
    UCHAR buffer[24] = {};
    ULONG_PTR returned = 0;
    EXPECT_EQ(QueryFileInformation(device, file, FileStandardInformation, buffer, sizeof(buffer), &packet, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof(buffer));
    // The last of the 24 bytes, so the whole answer was copied and not just its start.
    EXPECT_EQ(buffer[23], 0x5A);
    EXPECT_EQ(g_lower.topLevelSeen, nullptr);
    EXPECT_EQ(IoGetTopLevelIrp(), outer);
  }
  // The top-level request belongs to the thread, so the marker would otherwise still be set for
  // later tests.
  IoSetTopLevelIrp(nullptr);
  IoFreeIrp(packet);
  ObDereferenceObject(file);
  IoDeleteDevice(device);
  ObDereferenceObject(driver);
}

TEST_F(KernelSupport, MediaIsPresentOnlyOnAMountedVolumeThatNeedsNoVerification) {
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Disk");
  PDEVICE_OBJECT disk = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &disk), STATUS_SUCCESS);
  VPB vpb{};
  FILE_OBJECT file{};
  struct Case {
    USHORT vpbFlags;
    bool realDevice;
    ULONG diskFlags;
    bool hasVpb;
    bool present;
  };
  // The first row has everything in place; each other row spoils a single condition, so a wrong
  // result points to the check concerned.
  const Case cases[] = {
      {VPB_MOUNTED, true, 0, true, true},
      {0, true, 0, true, false},
      {VPB_MOUNTED, false, 0, true, false},
      {VPB_MOUNTED | VPB_REMOVE_PENDING, true, 0, true, false},
      {VPB_MOUNTED, true, DO_VERIFY_VOLUME, true, false},
      {VPB_MOUNTED, true, 0, false, false},
  };
  for (const Case& c : cases) {
    debugger.Clear();
    vpb.Flags = c.vpbFlags;
    vpb.RealDevice = c.realDevice ? disk : nullptr;
    // Replaces all flags, so the verify flag of one row does not carry over to the next.
    disk->Flags = c.diskFlags;
    file.Vpb = c.hasVpb ? &vpb : nullptr;
    EXPECT_EQ(IsMediaPresentForFile(&file), c.present ? TRUE : FALSE);
    EXPECT_EQ(debugger.All(), c.present ? "" : "zvdrv: IsMediaPresentForFile: No media for file object\n");
  }
  IoDeleteDevice(disk);
  ObDereferenceObject(driver);
}

}  // namespace
