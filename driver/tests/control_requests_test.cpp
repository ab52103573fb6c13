/*
 * Sends control codes through the dispatcher into a fake set of handlers and compares status, byte
 * count, reply bytes, handler calls and traces with fixed expectations. SendRequest puts input and
 * output in one buffer, so bytes the driver leaves alone still hold the input. Tests that call
 * DeviceIoControlDispatch themselves pass a separate output; where a reply must be cleared, it is
 * filled with 0xAA first, so a byte left unwritten shows. The tables build a new fake per case,
 * which keeps calls and traces from spilling over.
 */
#include "driver/control_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/control_codes.h"
#include "driver/tests/control_test_support.h"

namespace zv::test {
namespace {

using Calls = std::vector<std::string>;

// The offset counts bytes but the length counts characters, so offset 4 with 260 characters reads
// bytes 4 to 523. Nothing is checked against the vector's size; the range has to lie inside it.
std::u16string WideField(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t chars) {
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), bytes.data() + offset, chars * sizeof(WCHAR));
  return text;
}

// `text`, a NUL and zeros to fill `chars` characters.
std::u16string Padded(std::u16string text, std::size_t chars) {
  // Cuts as well as pads: an expected text longer than the field loses its end, and one of exactly
  // `chars` characters has no NUL.
  text.resize(chars, u'\0');
  return text;
}

TEST(ControlRequests, LookupAndResetRunTheirStepsInOrder) {
  FakeControlHandlers h;
  h.cachingOn = false;
  EXPECT_EQ(SendRequest(h, DIO_NT_LOOKUP_CACHE, {}, 0).Result.Status, STATUS_SUCCESS);
  // Comparing the whole list fixes the order as well as the set: caching is on before the caches
  // load, and the verification is posted behind the barrier. A call too many fails too.
  EXPECT_EQ(h.calls, (Calls{"SetCaching(1)", "LoadAllCaches", "PostBarrier(3000)", "PostVerify"}));
  h.calls.clear();
  EXPECT_EQ(SendRequest(h, DIO_NT_RESET_CACHE, {}, 0).Result.Status, STATUS_SUCCESS);
  EXPECT_EQ(h.calls, (Calls{"SetCaching(0)", "PostReleaseAll", "PostBarrier(3000)"}));
  ASSERT_EQ(h.traces.size(), 2u);
  EXPECT_EQ(h.traces[0].Text, "DIO_NT_LOOKUP_CACHE: Lookup cache");
  EXPECT_EQ(h.traces[1].Text, "DIO_NT_RESET_CACHE: Reset cache");
  EXPECT_EQ(h.traces[1].Level, TRACE_INFO);
}

TEST(ControlRequests, StatAddsTheRunningBusyPeriodAndBuildsFlags) {
  struct Case {
    LONGLONG BusyStart;
    bool CachingOn;
    ULONG IdlePeriods;
    LONGLONG BusyTime;
    ULONG Flags;
  } cases[] = {
      {0, true, 0, 300, 0},        // no period running; right after a collection
      {1000, true, 0, 4300, 0},    // running since 1000: 300 + (5000 - 1000)
      {0, false, 0, 300, 1},       // caching off
      {0, true, 3, 300, 6},        // three idle periods
      {4999, false, 2, 301, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.BusyStart);
    FakeControlHandlers h;
    h.uptime = 5000;
    h.cachingOn = k.CachingOn;
    h.idlePeriods = k.IdlePeriods;
    // On the way in, Now carries the start of the running busy period, with 0 for none; on the way
    // out it is the uptime. With 4999 and an uptime of 5000 the busy time is 300 + 1 = 301. Flags
    // hold caching off in bit 0 and the idle periods from bit 1 up: 2 periods with caching off
    // give 2 * 2 + 1 = 5.
    h.statImage.Now = k.BusyStart;
    h.statImage.BusyTime = 300;
    h.statImage.CacheBytes = 77;
    const Sent r = SendRequest(h, DIO_NT_GET_STAT, {}, 84);
    ASSERT_EQ(r.Result.Information, 84u);
    const auto stat = RecordOf<DioStat>(r.Buffer);
    EXPECT_EQ(Val(stat.Now), 5000);
    EXPECT_EQ(Val(stat.BusyTime), k.BusyTime);
    EXPECT_EQ(Val(stat.Flags), k.Flags);
    EXPECT_EQ(Val(stat.CacheBytes), 77u);
  }
}

TEST(ControlRequests, JournalReplyIsClearedBeforeTheCollection) {
  FakeControlHandlers h;
  h.journalCount = 3;
  // Junk in the output proves the clear, and the surviving count proves its place: cleared after
  // the collection, the 3 would be lost; not cleared at all, 0xAA bytes would remain.
  std::vector<BYTE> output(sizeof(DioJornal), 0xAA);
  const ControlStatus r = DeviceIoControlDispatch(h, DIO_NT_GET_JORNAL, nullptr, 0, output.data(),
                                                  sizeof(DioJornal), ROOT, ControlPath::Request);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, 56404u);
  std::vector<BYTE> expected(sizeof(DioJornal), 0);
  expected[0] = 3;
  EXPECT_EQ(output, expected);
}

TEST(ControlRequests, SetParamsAppliesFlaggedFieldsOnly) {
  // Flag bit 0 selects the keep timeout, bit 1 the trace level and bit 2 the power mode, and with
  // 0x7 they are applied from bit 2 down. A mode of 1 turns power saving on and 2 turns it off. A
  // timeout of 4 is handed on as 4 but traced as 20, five times as much. Bits above these three,
  // as in 0xFFFFFFF8, change nothing, though the first trace still shows them.
  struct Case {
    DioSetParams Params;
    Calls Expected;
    std::vector<std::pair<ULONG, std::string>> Traces;
  } cases[] = {
      {{0x7, 4, 2, 1, 0},
       {"SetPowerSave(1)", "SetTraceLevel(2)", "SetKeepTimeout(4)"},
       {{1, "DIO_NT_SET_PARAMS: Set params 0x00000007"},
        {1, "DIO_NT_SET_PARAMS: Set POWER SAVE mode"},
        {2, "DIO_NT_SET_PARAMS: Set 2 trace level"},
        {1, "DIO_NT_SET_PARAMS: Set process keep timeout to 20"}}},
      {{0x2, 9, 7, 1, 0},  // a level of 5 or more is refused but still traced
       {},
       {{1, "DIO_NT_SET_PARAMS: Set params 0x00000002"}, {2, "DIO_NT_SET_PARAMS: Set 7 trace level"}}},
      {{0x4, 0, 0, 2, 0},
       {"SetPowerSave(0)"},
       {{1, "DIO_NT_SET_PARAMS: Set params 0x00000004"}, {1, "DIO_NT_SET_PARAMS: Set NORMAL mode"}}},
      {{0xFFFFFFF8, 1, 1, 1, 1}, {}, {{1, "DIO_NT_SET_PARAMS: Set params 0xFFFFFFF8"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Params.Flags);
    FakeControlHandlers h;
    const Sent r = SendRequest(h, DIO_NT_SET_PARAMS, BytesOf(k.Params), 0);
    EXPECT_EQ(r.Result.Status, STATUS_SUCCESS);
    EXPECT_EQ(h.calls, k.Expected);
    ASSERT_EQ(h.traces.size(), k.Traces.size());
    for (std::size_t i = 0; i < k.Traces.size(); ++i) {
      EXPECT_EQ(h.traces[i].Level, k.Traces[i].first);
      EXPECT_EQ(h.traces[i].Text, k.Traces[i].second);
    }
  }
}

std::vector<BYTE> PathInput(const std::u16string& path) {
  std::vector<BYTE> input(520, 0);
  std::memcpy(input.data(), path.data(), std::min<std::size_t>(path.size(), 260) * 2);
  return input;
}

TEST(ControlRequests, PreloadTakesOnlyDrivePathsThatFit) {
  const std::u16string fits = u"C:\\" + std::u16string(252, u'a');  // 255 characters
  const std::u16string tooLong = fits + u"a";
  const std::u16string noNul(260, u'b');
  // Three outcomes are told apart: read, refused with a warning, and neither, for a path too long
  // or without a NUL, which is dropped without a trace.
  struct Case {
    std::u16string Path;
    bool Read;
    bool Refused;  // traced as a failed open
  } cases[] = {
      {u"C:\\Windows\\notepad.exe", true, false},
      {u"z:\\hive\\SYSTEM", true, false},
      {u"C:\\dir\\..name\\.x", true, false},
      {fits, true, false},
      {tooLong, false, false},
      {noNul, false, false},
      {u"", false, true},
      {u"C:\\", false, true},
      {u"C:file", false, true},
      {u"relative\\file", false, true},
      {u"\\\\server\\share\\file", false, true},
      {u"\\??\\C:\\Windows\\notepad.exe", false, true},
      {u"\\Device\\HarddiskVolume1\\x", false, true},
      {u"C:\\..\\..\\etc\\passwd", false, true},
      {u"C:\\Windows\\..", false, true},
      {u"C:\\a\\.\\b", false, true},
      {u"C:/etc/passwd", false, true},
      {u"C:\\a/../../b", false, true},
      {u"1:\\x", false, true},
  };
  const CallerIdentity admin{1001, true};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Path.begin(), k.Path.begin() + std::min<std::size_t>(k.Path.size(), 40)));
    FakeControlHandlers h;
    const Sent r = SendRequest(h, DIO_NT_PRELOAD_FILE, PathInput(k.Path), 0, admin);
    // A refused path still ends in success with no bytes, so the handler calls and traces are what
    // tells the outcomes apart.
    EXPECT_EQ(r.Result.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Result.Information, 0u);
    EXPECT_EQ(h.CountCalls("PreloadFile"), k.Read ? 1 : 0);
    if (k.Read) {
      EXPECT_EQ(h.preloadName, u"\\??\\" + k.Path);
      // The uid differs from that of ROOT, SendRequest's default caller, so this shows that the
      // identity given is the one the handler gets.
      EXPECT_EQ(h.preloadCaller.Uid, 1001u);
      EXPECT_TRUE(h.preloadCaller.Privileged);
    }
    if (k.Refused) {
      ASSERT_EQ(h.traces.size(), 1u);
      EXPECT_EQ(h.traces[0].Level, TRACE_WARNING);
      EXPECT_EQ(h.traces[0].Text, "DIO_NT_PRELOAD_FILE: Open file failed ");
      EXPECT_EQ(h.traces[0].Tail, u"\\??\\" + k.Path);
    } else {
      EXPECT_TRUE(h.traces.empty());
    }
  }
}

TEST(ControlRequests, VolumeListStartsWithTheCachePath) {
  // The path field has 64 characters and gets "?:" in front: 2 + 61 + a NUL = 64 still fits, while
  // 62 characters would leave no room for the NUL, so the file path is left out whole rather than
  // cut.
  struct Case {
    std::u16string FilePath;
    std::u16string CachePath;
  } cases[] = {
      {u"\\ZENVARO\\00000001.DAT", u"?:\\ZENVARO\\00000001.DAT"},
      {std::u16string(61, u'x'), u"?:" + std::u16string(61, u'x')},
      {std::u16string(62, u'x'), u"?:"},
  };
  for (const Case& k : cases) {
    FakeControlHandlers h;
    h.cacheFilePath = k.FilePath;
    std::vector<BYTE> output(sizeof(DioVolumeList), 0xAA);
    const ControlStatus r = DeviceIoControlDispatch(h, DIO_NT_ENUM_VOLUMES_EX, nullptr, 0, output.data(),
                                                    sizeof(DioVolumeList), USER, ControlPath::Fast);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 6944u);
    EXPECT_EQ(WideField(output, 32, 64), Padded(k.CachePath, 64));
    const auto list = RecordOf<DioVolumeList>(output);
    EXPECT_EQ(Val(list.VolumeMask), 0x5u);  // filled by the volume table after the clear
    EXPECT_EQ(Val(list.CacheFileMask), 0u);
    EXPECT_EQ(std::count(output.begin() + 160, output.end(), 0xAA), 0);
  }
}

TEST(ControlRequests, VersionIsTheInterfaceVersion) {
  FakeControlHandlers h;
  BYTE reply[4] = {};
  const ControlStatus r =
      DeviceIoControlDispatch(h, DIO_NT_GET_VERSION, nullptr, 0, reply, 4, USER, ControlPath::Fast);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, 4u);
  EXPECT_EQ(std::vector<BYTE>(reply, reply + 4), (std::vector<BYTE>{0x25, 0x05, 0x00, 0x04}));
}

TEST(ControlRequests, ProcessNameOutcomes) {
  // The image path stays empty when there is no process, no name or no way to open the process,
  // and when the native name has no DOS form; it reads NOT_SUPPORTED when the system cannot be
  // asked or the query goes wrong. An unresolved name under \Device is traced at level 3, one of
  // another form such as /usr/bin/app at level 1.
  struct Case {
    ProcessImageResult Result;
    std::u16string Native;
    bool DosFound;
    std::u16string ImagePath;
    std::vector<std::pair<ULONG, std::string>> Traces;
  } cases[] = {
      {ProcessImageResult::Named, u"\\Device\\HarddiskVolume2\\Windows\\explorer.exe", true,
       u"C:\\Windows\\explorer.exe", {}},
      {ProcessImageResult::Named, u"\\Device\\Floppy0\\a.exe", false, u"",
       {{3, "DIO_NT_GETPROCESSNAME: Cannot resolve process DosName"}}},
      {ProcessImageResult::Named, u"/usr/bin/app", false, u"",
       {{1, "DIO_NT_GETPROCESSNAME: Cannot resolve process DosName"}}},
      {ProcessImageResult::Named, u"", true, u"", {}},
      {ProcessImageResult::NoProcess, u"", true, u"", {}},
      {ProcessImageResult::OldSystem, u"", true, u"NOT_SUPPORTED", {}},
      {ProcessImageResult::NoQueryRoutine, u"", true, u"NOT_SUPPORTED",
       {{3, "DIO_NT_GETPROCESSNAME: No ZwQueryInformationProcess function is available"}}},
      {ProcessImageResult::OpenFailed, u"", true, u"", {{1, "DIO_NT_GETPROCESSNAME: Cannot open process handle"}}},
      {ProcessImageResult::QueryFailed, u"", true, u"NOT_SUPPORTED",
       {{3, "DIO_NT_GETPROCESSNAME: Error on ZwQueryInformationProcess (0xC0000022)"}}},
      {ProcessImageResult::QueryRaised, u"", true, u"NOT_SUPPORTED",
       {{3, "DIO_NT_GETPROCESSNAME: Exception on ZwQueryInformationProcess"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.Result));
    FakeControlHandlers h;
    h.processResult = k.Result;
    h.processNativeName = k.Native;
    h.processQueryStatus = STATUS_ACCESS_DENIED;
    h.dosPathFound = k.DosFound;
    // Also set for the cases that must not use it, so a DOS path handed out by mistake would show
    // in the reply.
    h.dosPath = u"C:\\Windows\\explorer.exe";
    // Fast path: the caller's output buffer holds junk, and must come back as a whole reply.
    DioProcessName request{};
    request.ProcessId = 4711;
    std::vector<BYTE> output(sizeof(DioProcessName), 0xAA);
    const ControlStatus r = DeviceIoControlDispatch(h, DIO_NT_GETPROCESSNAME, &request, sizeof request,
                                                    output.data(), sizeof(DioProcessName), USER, ControlPath::Fast);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 524u);
    // Input and output are separate buffers here, so the id is present because the reply carries
    // it over.
    EXPECT_EQ(Val(RecordOf<DioProcessName>(output).ProcessId), 4711u);
    EXPECT_EQ(WideField(output, 4, 260), Padded(k.ImagePath, 260));
    ASSERT_EQ(h.traces.size(), k.Traces.size());
    for (std::size_t i = 0; i < k.Traces.size(); ++i) {
      EXPECT_EQ(h.traces[i].Level, k.Traces[i].first);
      EXPECT_EQ(h.traces[i].Text, k.Traces[i].second);
    }
  }
}

TEST(ControlRequests, UnmanagedMemoryWithoutCheckerSays512) {
  FakeControlHandlers h;
  const Sent none = SendRequest(h, DIO_NT_GET_UNMANAGED_MEMORY, {}, 12, USER);
  EXPECT_EQ(none.Result.Information, 12u);
  // The status 512 is 0x200, so its second byte is 2; the remaining eight bytes of the reply stay
  // zero.
  EXPECT_EQ(none.Buffer, (std::vector<BYTE>{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  h.hasUnmanagedChecker = true;
  h.unmanaged = {DIO_UM_FOUND, 0x20000000};
  const auto found = RecordOf<DioUnmanagedMemory>(SendRequest(h, DIO_NT_GET_UNMANAGED_MEMORY, {}, 12).Buffer);
  EXPECT_EQ(Val(found.Status), DIO_UM_FOUND);
  EXPECT_EQ(Val(found.Size), 0x20000000u);
}

TEST(ControlRequests, VolumeRequestsPassTheIdOn) {
  FakeControlHandlers h;
  const VolumeId id = 0x4403;
  SendRequest(h, DIO_NT_TOGGLE_VOLUME, BytesOf(id), 0);
  EXPECT_EQ(h.lastVolumeId, id);
  SendRequest(h, DIO_NT_SET_VOLUME_HINTS, BytesOf(DioVolumeHints{0x5504, 61}), 0);
  EXPECT_EQ(h.lastVolumeId, 0x5504u);
  EXPECT_EQ(h.lastFillLevel, 61u);
  EXPECT_EQ(h.calls, (Calls{"ToggleVolume", "SetFillLevel"}));
}

TEST(ControlRequests, MeasureDurationIsBoundedAndOnlyTwelveBytesAreWritten) {
  // Durations up to 60000 pass as they are, 0 included; 60001 and 0xFFFFFFFF come down to 60000.
  struct Case {
    ULONG Asked;
    ULONG Given;
  } cases[] = {{5000, 5000}, {20000, 20000}, {0, 0}, {60000, 60000}, {60001, 60000}, {0xFFFFFFFF, 60000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Asked);
    FakeControlHandlers h;
    h.measureReply = {0, 0, 1};
    DioMeasureSpeed request{};
    request.In.Command = DIO_MS_START;
    request.In.DurationMs = k.Asked;
    request.In.VolumeId = 0x6605;
    const Sent r = SendRequest(h, DIO_NT_MEASURE_SPEED, BytesOf(request), 24);
    EXPECT_EQ(r.Result.Information, 24u);
    EXPECT_EQ(h.lastCommand, DIO_MS_START);
    EXPECT_EQ(h.lastVolumeId, 0x6605u);
    EXPECT_EQ(h.lastDurationMs, k.Given);
    const auto reply = RecordOf<DioMeasureSpeed>(r.Buffer);
    EXPECT_EQ(Val(reply.Out.Progress), 1u);
    // The bound applies to what the handler gets, not to the record: for 60001 the handler sees
    // 60000 while the buffer still holds 60001.
    EXPECT_EQ(Val(reply.In.DurationMs), k.Asked);  // bytes 12 to 23 stay as the caller sent them
    EXPECT_EQ(Val(reply.In.VolumeId), 0x6605u);
  }
}

TEST(ControlRequests, MeasureReplyReportsAtMost100) {
  FakeControlHandlers h;
  h.measureReply = {12, 34, 250};
  DioMeasureSpeed request{};
  request.In.Command = 7;
  const auto reply = RecordOf<DioMeasureSpeed>(SendRequest(h, DIO_NT_MEASURE_SPEED, BytesOf(request), 24).Buffer);
  EXPECT_EQ(Val(reply.Out.SeekTime), 12u);
  EXPECT_EQ(Val(reply.Out.ReadSpeed), 34u);
  EXPECT_EQ(Val(reply.Out.Progress), 100u);
}

}  // namespace
}  // namespace zv::test
