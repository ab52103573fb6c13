/*
 * Checks what a trace channel does with a text on its way out: filtering by level, prefixing,
 * formatting into one of a few buffers, and delivery to the debugger or to a debug-message driver.
 * The fixture tests write through the global etrace, opened before a test and destroyed after it,
 * and read the result from a capturing debugger sink. The device tests manage their channels
 * themselves, and one installs a fake driver whose entry points record into static members. Create
 * has to come before Write, and Destroy before the leak and close checks.
 */
#include "driver/trace_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/debug_message_device.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/pool.h"

namespace {

class TraceChannel : public ::testing::Test {
 protected:
  // The arguments after the targets are the lowest level that passes (0), the level that breaks
  // into the debugger (5) and the channel id (0).
  void SetUp() override { ASSERT_EQ(etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr), STATUS_SUCCESS); }
  void TearDown() override {
    etrace.Destroy();
    EXPECT_EQ(leaks.Describe(), "");  // the prefix went with the channel
  }
  // Taken when the fixture is constructed, before SetUp opens the channel, so pool that Create
  // takes and Destroy fails to return shows up as a leak.
  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
};

TEST_F(TraceChannel, LevelFilterDropsLowerTextsAndTheBreakLevelStops) {
  etrace.SetLevel(2);
  etrace.Write(TRACE_INFORMATION, "CFoo:Bar: information\n");
  EXPECT_TRUE(debugger.Texts().empty());
  etrace.Write(TRACE_WARNING, "CFoo:Bar: warning\n");
  etrace.Write(TRACE_ERROR, "CFoo:Bar: error\n");
  EXPECT_EQ(debugger.Breaks(), 0);  // the driver's own levels never stop
  etrace.Write(5, "CFoo:Bar: stop\n");
  // The information text is missing because its level is below 2. The level 5 text is still
  // printed before the break, so a stop does not swallow its message.
  EXPECT_EQ(debugger.Texts(), (std::vector<std::string>{"zvdrv: CFoo:Bar: warning\n", "zvdrv: CFoo:Bar: error\n",
                                                        "zvdrv: CFoo:Bar: stop\n"}));
  EXPECT_EQ(debugger.Breaks(), 1);
  etrace.SetLevel(0);
  etrace.Write(TRACE_INFORMATION, "CFoo:Bar: all pass\n");
  // Three texts passed before this one; the text dropped under level 2 is not delivered later.
  EXPECT_EQ(debugger.Texts().size(), 4u);
}

TEST_F(TraceChannel, LineWrittenInTwoPiecesCarriesThePrefixOnce) {
  etrace.Write(TRACE_INFORMATION, "CFoo:Bar: first half, ");
  etrace.Write(TRACE_INFORMATION, "second half\n");
  etrace.Write(TRACE_INFORMATION, "CFoo:Bar: next line\n");
  // Whether a text gets the prefix depends on how the one before it ended: "second half" follows a
  // text without a newline and continues its line, while "next line" follows a newline and starts
  // a new one.
  EXPECT_EQ(debugger.All(), "zvdrv: CFoo:Bar: first half, second half\nzvdrv: CFoo:Bar: next line\n");
}

TEST_F(TraceChannel, LongTextIsCutBehindThePrefixAndEndsNoLine) {
  std::string longText(300, 'a');
  etrace.Write(TRACE_INFORMATION, "%s\n", longText.c_str());
  etrace.Write(TRACE_INFORMATION, "tail\n");
  auto texts = debugger.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // The prefix takes 7 characters and 248 of the 300 letters follow, 255 in total, which with the
  // terminating zero fill 256 bytes. The newline of the format is lost with the rest, so the
  // channel still counts the line as open and "tail" comes without a prefix.
  EXPECT_EQ(texts[0], "zvdrv: " + std::string(248, 'a'));
  EXPECT_EQ(texts[1], "tail\n");  // the cut line was not ended
}

TEST_F(TraceChannel, KernelFormatsAsTheDriverUsesThem) {
  etrace.Write(TRACE_ERROR, "CFoo:Bar: status 0x%08lX size %lu name %ws hint %d (%s) %I64u\n", ULONG(0xC000009A),
               ULONG(4096), u"C:\\Windows\\notepad.exe", -1, "POWER SAVE", ULONGLONG(1) << 33);
  // The last number is 2 to the power 33; cut to 32 bits it would print as 0.
  EXPECT_EQ(debugger.All(),
            "zvdrv: CFoo:Bar: status 0xC000009A size 4096 name C:\\Windows\\notepad.exe hint -1 (POWER SAVE) "
            "8589934592\n");
}

// Holds the first four texts in the debugger until released, so that their writers keep their buffers.
class HoldingSink : public zvnt::DebuggerSink {
 public:
  // Takes the place of the fixture's capturing sink and puts it back on destruction, so while this
  // object lives the texts arrive here and not in the fixture's debugger.
  HoldingSink() : m_previous(zvnt::SetDebuggerSink(this)) {}
  ~HoldingSink() override { zvnt::SetDebuggerSink(m_previous); }
  void Print(const char* text) override {
    std::unique_lock<std::mutex> lk(m_lock);
    m_texts.emplace_back(text);
    m_changed.notify_all();
    // Waiting gives up m_lock, so further writers can enter Print while earlier ones are held. The
    // count includes the text just added: texts one to four wait, a fifth would return at once.
    // The 30 seconds keep a failed test from hanging.
    if (m_texts.size() <= 4) m_changed.wait_for(lk, std::chrono::seconds(30), [this] { return m_released; });
  }
  void Break() override {}
  // Returns false if fewer than n texts have arrived within 30 seconds.
  bool AwaitHeld(size_t n) {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_changed.wait_for(lk, std::chrono::seconds(30), [&] { return m_texts.size() >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_texts;
  }

 private:
  zvnt::DebuggerSink* m_previous;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_texts;
  bool m_released = false;
};

TEST_F(TraceChannel, FifthWriterFindsEveryBufferBusyAndItsTextIsDropped) {
  HoldingSink sink;
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([i] { etrace.Write(TRACE_INFORMATION, "CFoo:Bar: writer %d\n", i); });
  }
  // The fifth write must not start before four writers are inside Print; until then a buffer could
  // still be free and its text would get through.
  ASSERT_TRUE(sink.AwaitHeld(4));
  etrace.Write(TRACE_INFORMATION, "CFoo:Bar: fifth\n");  // returns at once
  // Checked before Release, while the four buffers are still held. A write that waited for a
  // buffer would have stalled, since the release only follows on this same thread.
  EXPECT_EQ(sink.Texts().size(), 4u);
  sink.Release();
  // A writer gives its buffer back only after Print returns, so the threads are joined before the
  // next write expects a free one.
  for (auto& w : writers) w.join();
  for (const std::string& text : sink.Texts()) EXPECT_EQ(text.find("fifth"), std::string::npos);
  etrace.Write(TRACE_INFORMATION, "CFoo:Bar: after\n");  // buffers are free again
  EXPECT_EQ(sink.Texts().back(), "zvdrv: CFoo:Bar: after\n");
}

// A debug-message driver that a test installs: it hands out entry points that record what they get.
struct FakeDebugMessages {
  // The entry points are plain function pointers without a context argument, so their records are
  // static and carry over from one test to the next in the same process.
  static inline std::vector<std::string> texts;
  static inline std::vector<PVOID> writeChannels;
  static inline int opens = 0, closes = 0;
  static PVOID Open(ULONG channelId, PVOID, ULONG) {
    ++opens;
    // Builds a recognisable handle from the channel id: id 7 gives 0x1007, which the test later
    // looks for in Write.
    return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(0x1000 + channelId));
  }
  static void Write(PVOID channel, const char* text) {
    writeChannels.push_back(channel);
    texts.emplace_back(text);
  }
  static void Close(PVOID) { ++closes; }

  static NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  // Hands out the entry points only for the expected control code with an output buffer of exactly
  // the structure's size; other requests are completed with STATUS_INVALID_DEVICE_REQUEST and
  // nothing is written.
  static NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_DEBUG_MESSAGE_GET_ENTRIES &&
        stack->Parameters.DeviceIoControl.OutputBufferLength == sizeof(DebugMessageEntries)) {
      *static_cast<DebugMessageEntries*>(irp->UserBuffer) = {&Open, &Write, &Close};
      irp->IoStatus.Information = sizeof(DebugMessageEntries);
      status = STATUS_SUCCESS;
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
};

TEST(TraceChannelDevice, PresentDebugMessageDriverGetsEveryTextAndItsChannel) {
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\DebugMessages");
  // Opening a device by name and letting go of it sends create, cleanup and close requests, so
  // these must succeed before the control request can get through.
  driver->MajorFunction[IRP_MJ_CREATE] = driver->MajorFunction[IRP_MJ_CLEANUP] =
      driver->MajorFunction[IRP_MJ_CLOSE] = &FakeDebugMessages::Succeed;
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &FakeDebugMessages::Control;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, DEBUG_MESSAGE_DEVICE_NAME);
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);

  zvnt::CaptureDebuggerSink debugger;
  CTraceChannel channel;
  ASSERT_EQ(channel.Create("other", TRACE_TO_DEBUG_MESSAGE_DEVICE | TRACE_TO_DEBUGGER, 1, 5, 7, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(FakeDebugMessages::opens, 1);
  channel.Write(TRACE_INFORMATION, "CFoo:Bar: to both\n");
  channel.Destroy();
  EXPECT_EQ(FakeDebugMessages::closes, 1);
  ASSERT_EQ(FakeDebugMessages::texts, std::vector<std::string>{"other: CFoo:Bar: to both\n"});
  EXPECT_EQ(FakeDebugMessages::writeChannels[0], reinterpret_cast<PVOID>(ULONG_PTR(0x1007)));
  EXPECT_EQ(debugger.All(), "other: CFoo:Bar: to both\n");

  // The entry points stay bound after the device goes; the driver's own channel writes with channel 0.
  IoDeleteDevice(device);
  ObDereferenceObject(driver);
  // No device of that name exists any more and etrace is a different channel object, so a text
  // that still reaches the fake shows that the binding is shared between channels.
  ASSERT_EQ(etrace.Create("zvdrv", TRACE_TO_DEBUG_MESSAGE_DEVICE | TRACE_TO_DEBUGGER, 0, 5, 0, nullptr),
            STATUS_SUCCESS);
  etrace.Write(TRACE_INFORMATION, "CEDriver:DriverEntry: Start\n");
  etrace.Destroy();
  EXPECT_EQ(FakeDebugMessages::texts.back(), "zvdrv: CEDriver:DriverEntry: Start\n");
  // Open would have returned 0x1000 for id 0; the null shows that the channel with id 0 writes
  // without a handle from Open.
  EXPECT_EQ(FakeDebugMessages::writeChannels.back(), nullptr);
}

TEST(TraceChannelDevice, AbsentDebugMessageDriverLeavesTheDebuggerAlone) {
  zvnt::CaptureDebuggerSink debugger;
  // Asks for both targets although this test installs no driver; Create must succeed all the same,
  // and the debugger gets the text once.
  ASSERT_EQ(etrace.Create("zvdrv", TRACE_TO_DEBUG_MESSAGE_DEVICE | TRACE_TO_DEBUGGER, 0, 5, 0, nullptr),
            STATUS_SUCCESS);
  etrace.Write(TRACE_WARNING, "CFoo:Bar: only here\n");
  etrace.Destroy();
  EXPECT_EQ(debugger.All(), "zvdrv: CFoo:Bar: only here\n");
}

}  // namespace
