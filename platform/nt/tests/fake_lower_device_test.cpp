// The fake lower device: bytes from its array, time on the fake clock, synchronous or later completion, and
// injected failures.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/nt/clock.h"
#include "platform/nt/fake_lower_device.h"
#include "platform/nt/irql.h"

namespace {

using zvnt::FakeLowerDevice;

// Neighbouring bytes differ and the sequence repeats only every 256 bytes, so data from a wrong
// offset shows: offset 0 holds 3, while offset 100 holds 703 mod 256, which is 191.
std::vector<BYTE> Pattern(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 7 + 3);
  return v;
}

// One request in flight: its buffer, status block and event.
struct Io {
  std::vector<BYTE> buffer;
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
  NTSTATUS returned = 0;

  // The request keeps the addresses of the buffer, status block and event, so this object must
  // stay in place until the request completes. The event is initialised before the call because a
  // synchronous device signals it before IoCallDriver returns.
  Io(UCHAR major, PDEVICE_OBJECT device, LONGLONG offset, ULONG length, BYTE fill = 0) : buffer(length, fill) {
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, buffer.data(), length, &at, &done, &iosb);
    // Kept apart from the status block: a queued request returns STATUS_PENDING here and gets its
    // final status in `iosb` later.
    returned = IoCallDriver(device, irp);
  }
  bool Done() { return KeReadStateEvent(&done) != 0; }
};

class FakeDevice : public ::testing::Test {
 protected:
  zvnt::FakeClock clock{10'000'000};
  // Declared after the clock it refers to, and therefore destroyed before it.
  zvnt::ScopedClock installed{clock};
  std::vector<BYTE> data = Pattern(10000);
};

TEST_F(FakeDevice, SynchronousReadServesTheArrayInTheCallersThread) {
  FakeLowerDevice disk(data);
  Io io(IRP_MJ_READ, disk.Device(), 100, 1000);
  EXPECT_EQ(io.returned, STATUS_SUCCESS);
  ASSERT_TRUE(io.Done());
  EXPECT_EQ(io.iosb.Information, 1000u);
  EXPECT_TRUE(std::equal(io.buffer.begin(), io.buffer.end(), data.begin() + 100));
  // Completed within the call, at the level the test thread was already running at.
  EXPECT_EQ(disk.Requests().at(0).CompletionIrql, PASSIVE_LEVEL);
}

TEST_F(FakeDevice, AsynchronousRequestsQueueAndFinishWhenTheClockGetsThere) {
  FakeLowerDevice disk(data);
  disk.SetCompletion(FakeLowerDevice::Completion::Asynchronous);
  disk.SetTiming(5 * zvnt::kUnitsPerMs, 100'000);  // 5 ms a request; 1000 bytes take 10 ms
  const LONGLONG t0 = clock.InterruptTime();
  Io first(IRP_MJ_READ, disk.Device(), 0, 1000);
  Io second(IRP_MJ_READ, disk.Device(), 5000, 1000);
  EXPECT_EQ(first.returned, STATUS_PENDING);
  EXPECT_EQ(second.returned, STATUS_PENDING);
  // Each request takes 5 + 10 = 15 ms, and two in a row make 30.
  EXPECT_EQ(disk.BusyUntil(), t0 + 30 * zvnt::kUnitsPerMs);  // the second waits for the first

  // One millisecond short of the first request's end, to show that it does not finish early.
  clock.AdvanceMs(14);
  EXPECT_FALSE(first.Done());
  clock.AdvanceMs(1);
  ASSERT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  // Brings the total to 14 + 1 + 15 = 30 ms, exactly when the second request is due.
  clock.AdvanceMs(15);
  ASSERT_TRUE(second.Done());
  EXPECT_TRUE(std::equal(second.buffer.begin(), second.buffer.end(), data.begin() + 5000));
  auto requests = disk.Requests();
  EXPECT_EQ(requests[1].Start, t0 + 15 * zvnt::kUnitsPerMs);
  EXPECT_EQ(requests[1].CompletionIrql, DISPATCH_LEVEL);  // from the DPC thread
  EXPECT_EQ(disk.PendingCount(), 0u);
}

TEST_F(FakeDevice, InjectedResultsAndTheEndOfTheArray) {
  // `status` and `maxBytes` matter only when `inject` is set; `expected` and `information` are
  // what the status block must show.
  struct Case {
    const char* name;
    LONGLONG offset;
    ULONG length;
    bool inject;
    NTSTATUS status;
    ULONG maxBytes;
    NTSTATUS expected;
    ULONG_PTR information;
  };
  // The third case asks for 4096 bytes at 9000 of 10000 and succeeds with the 1000 that remain,
  // while a read starting right at the end gets nothing and an error.
  const Case cases[] = {
      {"failure", 0, 4096, true, STATUS_IO_DEVICE_ERROR, 0, STATUS_IO_DEVICE_ERROR, 0},
      {"short transfer", 0, 4096, true, STATUS_SUCCESS, 512, STATUS_SUCCESS, 512},
      {"read across the end", 9000, 4096, false, 0, 0, STATUS_SUCCESS, 1000},
      {"read at the end", 10000, 512, false, 0, 0, STATUS_END_OF_FILE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case restarts its request count, so that injecting into request 1 hits
    // the read below.
    FakeLowerDevice disk(data);
    if (c.inject) disk.InjectResult(1, c.status, c.maxBytes);
    Io io(IRP_MJ_READ, disk.Device(), c.offset, c.length);
    ASSERT_TRUE(io.Done());
    EXPECT_EQ(io.iosb.Status, c.expected);
    EXPECT_EQ(io.iosb.Information, c.information);
  }
}

TEST_F(FakeDevice, OnlyTheChosenRequestFailsAndWritesLandInTheArray) {
  FakeLowerDevice disk(data);
  // Requests count from 1, so this hits the first read and leaves the write before it and the read
  // after it alone.
  disk.InjectResult(2, STATUS_DEVICE_REMOVED, 0);
  Io write(IRP_MJ_WRITE, disk.Device(), 10, 4, 0xEE);
  Io failed(IRP_MJ_READ, disk.Device(), 0, 16);
  Io read(IRP_MJ_READ, disk.Device(), 8, 8);
  EXPECT_EQ(write.iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(failed.iosb.Status, STATUS_DEVICE_REMOVED);
  EXPECT_EQ(read.iosb.Status, STATUS_SUCCESS);
  // The write covered offsets 10 to 13, so a read of 8 to 15 shows two old bytes, four new ones
  // and two old ones.
  EXPECT_EQ(read.buffer, (std::vector<BYTE>{data[8], data[9], 0xEE, 0xEE, 0xEE, 0xEE, data[14], data[15]}));
}

TEST_F(FakeDevice, RequestsStillPendingAtTheEndAreCancelled) {
  // Held by pointer so that the test can destroy the device while the request's buffer, status
  // block and event are still alive.
  auto disk = std::make_unique<FakeLowerDevice>(data);
  disk->SetCompletion(FakeLowerDevice::Completion::Asynchronous);
  disk->SetTiming(zvnt::kUnitsPerMs, 0);
  Io io(IRP_MJ_READ, disk->Device(), 0, 100);
  EXPECT_FALSE(io.Done());
  // The clock has not moved since the request was queued, so only the device's destruction can
  // complete it.
  disk.reset();
  ASSERT_TRUE(io.Done());
  EXPECT_EQ(io.iosb.Status, STATUS_CANCELLED);
}

}  // namespace
