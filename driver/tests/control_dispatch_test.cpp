/*
 * Checks the dispatcher that takes a control code with its buffers, caller and path and either
 * refuses it or runs one handler. A table of served codes drives the tests for lengths, privilege
 * and the fast path, while fake handlers record their calls and traces, which shows whether a
 * refusal came before any handler ran. Taken together the tests fix an order: the code is
 * recognised first, then the caller's privilege is checked, then the lengths, and only then is the
 * input copied, the reply cleared and the handler called. The later tests cover failures,
 * exceptions, missing buffers and input that shares its memory with the reply or disappears during
 * the call.
 */
#include "driver/control_dispatch.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "driver/control_codes.h"
#include "driver/tests/control_test_support.h"

namespace zv::test {
namespace {

// No real length is negative, so -1 cannot clash with one; this is why the length fields below are
// signed.
constexpr int ANY = -1;

// Every served code with the lengths it requires, written out from the protocol's table.
struct ServedCode {
  ULONG Code;
  int Input;   // exact input length, or ANY
  int Output;  // exact output length and reply size, or ANY
  // Callers such as USER get STATUS_ACCESS_DENIED, whatever lengths they pass.
  bool Privileged;
  bool SideEffects;  // declined on the fast path
};

// Codes and sizes are plain numbers rather than the header's constants and sizeof, so a changed
// definition there makes a test fail instead of moving the expectation with it.
constexpr ServedCode SERVED[] = {
    {0x22213C, ANY, ANY, true, true},    // DIO_NT_LOOKUP_CACHE
    {0x222140, ANY, ANY, true, true},    // DIO_NT_RESET_CACHE
    {0x222144, ANY, 84, false, false},   // DIO_NT_GET_STAT
    {0x222148, ANY, 56404, true, true},  // DIO_NT_GET_JORNAL
    {0x22214C, 20, ANY, true, true},     // DIO_NT_SET_PARAMS
    {0x222150, 520, ANY, true, true},    // DIO_NT_PRELOAD_FILE
    {0x222158, ANY, 6944, false, false}, // DIO_NT_ENUM_VOLUMES_EX
    {0x22215C, 8, ANY, true, true},      // DIO_NT_TOGGLE_VOLUME
    {0x222160, 24, 24, false, false},    // DIO_NT_GET_VOLUME_INFO
    {0x222164, ANY, 4, false, false},    // DIO_NT_GET_VERSION
    {0x222168, 524, 524, false, false},  // DIO_NT_GETPROCESSNAME
    {0x22216C, ANY, 12, false, false},   // DIO_NT_GET_UNMANAGED_MEMORY
    {0x222170, 12, ANY, true, true},     // DIO_NT_SET_VOLUME_HINTS
    {0x222174, 24, 24, true, true},      // DIO_NT_MEASURE_SPEED (a start; polls are tested below)
};

// Turns a table length into one to send; whenAny is used where the dispatcher does not care.
ULONG Len(int length, ULONG whenAny) { return length == ANY ? whenAny : static_cast<ULONG>(length); }

ControlStatus Dispatch(ControlHandlers& h, ULONG code, ULONG inLength, ULONG outLength,
                       const CallerIdentity& caller = ROOT, ControlPath path = ControlPath::Request) {
  // The extra byte keeps data() from being null at length zero, since a missing buffer is a
  // different case with its own test.
  std::vector<BYTE> input(inLength + 1), output(outLength + 1);
  return DeviceIoControlDispatch(h, code, input.data(), inLength, output.data(), outLength, caller, path);
}

TEST(ControlDispatch, EveryServedCodeAppliesItsExactLengths) {
  for (const ServedCode& c : SERVED) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.Code);
    const ULONG in = Len(c.Input, 0);
    const ULONG out = Len(c.Output, 0);
    // A code with a fixed output length reports exactly that many bytes on success; the others
    // report 0 even when the caller offers room.
    const ULONG reply = c.Output == ANY ? 0 : out;

    struct Case {
      ULONG In, Out;
      NTSTATUS Status;
      ULONG_PTR Information;
    };
    // Starts with the fitting lengths and then varies one side at a time. An input length of 20,
    // for example, is also tried as 19, 21 and 0, and each of these must be refused.
    std::vector<Case> cases = {{in, out, STATUS_SUCCESS, reply}};
    if (c.Input != ANY) {
      cases.push_back({in - 1, out, STATUS_INVALID_PARAMETER, 0});
      cases.push_back({in + 1, out, STATUS_INVALID_PARAMETER, 0});
      cases.push_back({0, out, STATUS_INVALID_PARAMETER, 0});
    } else {
      cases.push_back({7, out, STATUS_SUCCESS, reply});  // not looked at
    }
    if (c.Output != ANY) {
      cases.push_back({in, out - 1, STATUS_INVALID_PARAMETER, 0});
      cases.push_back({in, out + 1, STATUS_INVALID_PARAMETER, 0});
      cases.push_back({in, 0, STATUS_INVALID_PARAMETER, 0});
    } else {
      cases.push_back({in, 4, STATUS_SUCCESS, 0});  // not looked at, and nothing is returned
    }
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << std::dec << "in " << k.In << " out " << k.Out);
      FakeControlHandlers h;
      const ControlStatus r = Dispatch(h, c.Code, k.In, k.Out);
      EXPECT_EQ(r.Status, k.Status);
      EXPECT_EQ(r.Information, k.Information);
      if (k.Status != STATUS_SUCCESS) {
        // A wrong length has to be caught before the handler runs, or a refused request could
        // still change state.
        EXPECT_TRUE(h.calls.empty());
      }
    }
  }
}

TEST(ControlDispatch, UnlistedAndUnservedCodesAreNotImplemented) {
  // In a Windows control code the low two bits are the transfer method, bits 14 and 15 the access
  // and the upper half the device type. Thus 0x226144 is 0x222144 with one access bit added, and
  // the dispatcher must compare the whole code, not just the function number.
  const ULONG codes[] = {
      0x2220F0, 0x222138, 0x222154,        // listed, never served
      0x22213D, 0x22213E, 0x22213F,        // low two bits set
      0x222145, 0x222147, 0x222177,        //
      0x222134, 0x222178, 0x2221FC,        // just outside the range
      0x226144,                            // DIO_NT_GET_STAT with read access
      0x2D2144,                            // another device type
      0x00000000, 0xFFFFFFFF,
  };
  for (const ULONG code : codes) {
    // An unprivileged caller gets the same answer as root here, so the code is looked up before
    // the privilege is checked.
    for (const CallerIdentity& caller : {ROOT, USER}) {
      SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << code << " uid " << caller.Uid);
      FakeControlHandlers h;
      // Output length 84 fits DIO_NT_GET_STAT, so its altered forms above would succeed if the
      // extra bits were ignored.
      const ControlStatus r = Dispatch(h, code, 24, 84, caller);
      EXPECT_EQ(r.Status, STATUS_NOT_IMPLEMENTED);
      EXPECT_EQ(r.Information, 0u);
      EXPECT_TRUE(h.calls.empty());
      EXPECT_TRUE(h.traces.empty());
    }
  }
}

TEST(ControlDispatch, StateChangingCodesRefuseUnprivilegedCallers) {
  for (const ServedCode& c : SERVED) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.Code);
    FakeControlHandlers h;
    // Refused before the lengths are looked at, so a caller learns nothing about them either.
    const ControlStatus wrongLength = Dispatch(h, c.Code, Len(c.Input, 0) + 1, Len(c.Output, 0) + 1, USER);
    const ControlStatus r = Dispatch(h, c.Code, Len(c.Input, 0), Len(c.Output, 0), USER);
    if (c.Privileged) {
      EXPECT_EQ(wrongLength.Status, STATUS_ACCESS_DENIED);
      EXPECT_EQ(r.Status, STATUS_ACCESS_DENIED);
      EXPECT_EQ(r.Information, 0u);
      EXPECT_TRUE(h.calls.empty());
      // The fake's caching switch must be untouched: a refusal that came after the change would
      // still return the right status.
      EXPECT_TRUE(h.cachingOn);
    } else {
      EXPECT_EQ(r.Status, STATUS_SUCCESS);
    }
  }
}

TEST(ControlDispatch, FastPathLeavesSideEffectsToTheRequestPath) {
  for (const ServedCode& c : SERVED) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.Code);
    FakeControlHandlers h;
    const ULONG in = Len(c.Input, 0);
    const ULONG out = Len(c.Output, 0);
    const ControlStatus fast = Dispatch(h, c.Code, in, out, ROOT, ControlPath::Fast);
    if (c.SideEffects) {
      EXPECT_EQ(fast.Status, NOT_ON_FAST_PATH);
      EXPECT_FALSE(NT_SUCCESS(fast.Status));  // so the request is sent again as an ordinary one
      EXPECT_EQ(fast.Information, 0u);
      EXPECT_TRUE(h.calls.empty());
      EXPECT_TRUE(h.cachingOn);
      // The same request with the same handlers now succeeds on the ordinary path, so the fast
      // path only declined it and left nothing behind.
      const ControlStatus request = Dispatch(h, c.Code, in, out);
      EXPECT_EQ(request.Status, STATUS_SUCCESS);
    } else {
      EXPECT_EQ(fast.Status, STATUS_SUCCESS);
      // Every code without side effects in the table has a fixed output length, so out is also the
      // size of the reply.
      EXPECT_EQ(fast.Information, static_cast<ULONG_PTR>(out));
    }
  }
}

TEST(ControlDispatch, FastPathServesMeasurementPollsOnly) {
  struct Case {
    ULONG Command;
    // Commands 1 to 99 are polls and may run on the fast path. Command 0 is the start and is
    // declined, as are 100 and everything above; 0xFFFFFFFF would slip through if the command were
    // compared as a signed number.
    bool Served;
  } cases[] = {{0, false}, {1, true}, {50, true}, {99, true}, {100, false}, {0xFFFFFFFF, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Command);
    FakeControlHandlers h;
    h.measureReply = {7, 8, 40};
    DioMeasureSpeed request{};
    request.In.Command = k.Command;
    request.In.VolumeId = 0x1234;
    DioMeasureSpeed reply{};
    // Calls the dispatcher directly, because the Dispatch helper sends zeroed input, which would
    // be command 0, and discards the reply.
    const ControlStatus r = DeviceIoControlDispatch(h, DIO_NT_MEASURE_SPEED, &request, sizeof request, &reply,
                                                    sizeof reply, ROOT, ControlPath::Fast);
    if (k.Served) {
      EXPECT_EQ(r.Status, STATUS_SUCCESS);
      EXPECT_EQ(r.Information, 24u);
      EXPECT_EQ(Val(reply.Out.Progress), 40u);
      EXPECT_EQ(h.lastCommand, k.Command);
    } else {
      EXPECT_EQ(r.Status, NOT_ON_FAST_PATH);
      EXPECT_TRUE(h.calls.empty());
    }
  }
}

// The lengths are right in both requests, so the status is the handler's own. It is passed on
// unchanged and the byte count is 0, so no part of the reply buffer is handed back.
TEST(ControlDispatch, HandlerFailureReturnsNothing) {
  FakeControlHandlers h;
  h.volumeInfoStatus = STATUS_NOT_FOUND;
  DioVolumeInfo info{};
  const Sent notFound = SendRequest(h, DIO_NT_GET_VOLUME_INFO, BytesOf(info), 24);
  EXPECT_EQ(notFound.Result.Status, STATUS_NOT_FOUND);
  EXPECT_EQ(notFound.Result.Information, 0u);

  h.journalStatus = STATUS_INVALID_LEVEL;
  const Sent tooHigh = SendRequest(h, DIO_NT_GET_JORNAL, {}, sizeof(DioJornal));
  EXPECT_EQ(tooHigh.Result.Status, STATUS_INVALID_LEVEL);
  EXPECT_EQ(tooHigh.Result.Information, 0u);
}

TEST(ControlDispatch, ExceptionBecomesInvalidParameterWithTrace) {
  FakeControlHandlers h;
  // The throw happens inside the handler, after all checks have passed, and must not leave the
  // dispatcher.
  h.onHandler = [] { throw std::runtime_error("fault on a caller's buffer"); };
  const Sent r = SendRequest(h, DIO_NT_GET_STAT, {}, 84);
  EXPECT_EQ(r.Result.Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.Result.Information, 0u);
  ASSERT_EQ(h.traces.size(), 1u);
  EXPECT_EQ(h.traces[0].Level, TRACE_ERROR);
  EXPECT_EQ(h.traces[0].Text, "CECtrlDevice:DeviceIoControlDispatch: Exception");
}

TEST(ControlDispatch, MissingBufferIsTheFaultOfABadCallerBuffer) {
  FakeControlHandlers h;
  BYTE output[24] = {};
  // The lengths are the required 24 and 24, so the length check passes and only the null input
  // pointer can cause the refusal.
  const ControlStatus noInput = DeviceIoControlDispatch(h, DIO_NT_GET_VOLUME_INFO, nullptr, 24, output, 24, ROOT,
                                                        ControlPath::Fast);
  EXPECT_EQ(noInput.Status, STATUS_INVALID_PARAMETER);
  const ControlStatus noOutput =
      DeviceIoControlDispatch(h, DIO_NT_GET_VERSION, nullptr, 0, nullptr, 4, ROOT, ControlPath::Fast);
  EXPECT_EQ(noOutput.Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(noOutput.Information, 0u);
  EXPECT_TRUE(h.calls.empty());
  // One trace for each call, with no handler run: both the input and the output buffer are touched
  // before the handler starts.
  EXPECT_EQ(h.traces.size(), 2u);
}

// The request path hands one buffer as input and output: replies are cleared before the handler runs, and
// the handler still gets what the caller sent.
TEST(ControlDispatch, InputSurvivesTheReplyInTheSameBuffer) {
  FakeControlHandlers h;
  h.volumeInfo.FillLevel = 42;
  DioVolumeInfo info{};
  // A value the handler does not set. It must come back as 0, or the caller's own input would be
  // returned as if it were an answer.
  info.CacheFileSize = 0xDEADBEEF;
  info.VolumeId = 0x7700000003;
  const Sent r = SendRequest(h, DIO_NT_GET_VOLUME_INFO, BytesOf(info), 24);
  EXPECT_EQ(r.Result.Status, STATUS_SUCCESS);
  // The handler received the volume id although the same bytes of the reply read 0 below, so the
  // input is copied out before the buffer is cleared.
  EXPECT_EQ(h.lastVolumeId, 0x7700000003u);
  const auto reply = RecordOf<DioVolumeInfo>(r.Buffer);
  EXPECT_EQ(Val(reply.CacheFileSize), 0u);
  EXPECT_EQ(Val(reply.FillLevel), 42u);
  EXPECT_EQ(Val(reply.VolumeId), 0u);
}

// The caller's input page is taken away as soon as a handler runs: any second read of it would fault.
TEST(ControlDispatch, InputIsReadOnceBeforeAnyHandlerRuns) {
  // Protection applies to whole pages, so input and output get a page each; the input can then be
  // revoked while the reply is still writable.
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  BYTE* inputPage = static_cast<BYTE*>(mem);
  BYTE* outputPage = inputPage + page;

  struct Case {
    ULONG Code;
    std::vector<BYTE> Input;
    ULONG OutputLength;
    ControlPath Path;
  };
  // Command 5 is a poll and goes through the fast path; the copy with DIO_MS_START needs the
  // request path.
  DioMeasureSpeed poll{};
  poll.In.Command = 5;
  poll.In.DurationMs = 1000;
  poll.In.VolumeId = 0x1100;
  DioMeasureSpeed start = poll;
  start.In.Command = DIO_MS_START;
  DioVolumeHints hints{0x2200, 77};
  DioProcessName process{};
  process.ProcessId = 4242;
  // The vector is zeroed and the path much shorter than 520 bytes, so the text is terminated
  // without copying a terminator.
  std::vector<BYTE> preload(520);
  const std::u16string path = u"C:\\Windows\\notepad.exe";
  std::memcpy(preload.data(), path.data(), path.size() * 2);
  const Case cases[] = {
      {DIO_NT_MEASURE_SPEED, BytesOf(poll), 24, ControlPath::Fast},
      {DIO_NT_MEASURE_SPEED, BytesOf(start), 24, ControlPath::Request},
      {DIO_NT_SET_VOLUME_HINTS, BytesOf(hints), 0, ControlPath::Request},
      {DIO_NT_GETPROCESSNAME, BytesOf(process), 524, ControlPath::Fast},
      {DIO_NT_PRELOAD_FILE, preload, 0, ControlPath::Request},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << k.Code);
    // The hook of the previous round left the page inaccessible, so access has to come back before
    // the next input is copied in.
    ASSERT_EQ(mprotect(inputPage, page, PROT_READ | PROT_WRITE), 0);
    std::memcpy(inputPage, k.Input.data(), k.Input.size());
    FakeControlHandlers h;
    // Runs at the start of the handler's work; from here on only a private copy of the input can
    // be read.
    h.onHandler = [&] { ASSERT_EQ(mprotect(inputPage, page, PROT_NONE), 0); };
    const ControlStatus r = DeviceIoControlDispatch(h, k.Code, inputPage, static_cast<ULONG>(k.Input.size()),
                                                    outputPage, k.OutputLength, ROOT, k.Path);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_FALSE(h.onHandler);  // the handler did run
  }
  EXPECT_EQ(mprotect(inputPage, page, PROT_READ | PROT_WRITE), 0);
  munmap(mem, static_cast<std::size_t>(page) * 2);
}

}  // namespace
}  // namespace zv::test
