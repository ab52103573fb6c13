/*
 * Sends driver requests through the link to a test peer whose fake handlers record calls and
 * supply replies. A request object carries its input in InRecord and receives its answer in
 * OutRecord; the plain calls throw CMyException on failure, while the Try forms do not. The link
 * is shared by the requests of the process, so the fixture resets it around each test, and a
 * changed caller identity takes effect only after another reset. A test must start the peer before
 * it expects an answer. One test skips the request classes and sends raw buffers to the device,
 * and the last checks the exception type alone.
 */
#include "common/driver_link.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_requests.h"
#include "common/tests/driver_peer.h"
#include "driver/tests/control_test_support.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error_codes.h"

namespace {

using namespace zv;
using zv::test::Val;

// Comparing two character pointers would compare addresses; a string copy makes EXPECT_EQ compare
// the text.
std::u16string Text(const WCHAR* text) { return text; }

class DriverLinkTest : public ::testing::Test {
 protected:
  // The link outlives a test, so it is dropped before and after. The destructor's body runs while
  // m_peer still exists, so the link goes before the peer does.
  DriverLinkTest() { ResetDriverLinkForTests(); }
  ~DriverLinkTest() override { ResetDriverLinkForTests(); }

  // The peer's identity is fixed when it connects, so a new identity takes a new link.
  void LinkAs(CallerIdentity caller) {
    m_peer.identity = caller;
    // With the old link gone, the next request connects again and is judged by the new identity.
    ResetDriverLinkForTests();
  }

  // The fixture does not start it: each test calls Start itself, because one of them first checks
  // requests without a driver.
  zvtest::DriverPeer m_peer;
};

// Runs `request`, which must throw; the exception it threw.
CMyException Thrown(const std::function<void()>& request) {
  // Only CMyException is caught; an exception of another type passes through to the test.
  try {
    request();
  } catch (const CMyException& e) {
    return e;
  }
  // The failure is not fatal, so a value must still be returned. Its code 0 matches none of the
  // negative codes the callers expect.
  ADD_FAILURE() << "no CMyException";
  return CMyException(u"", u"", 0);
}

TEST_F(DriverLinkTest, EveryRequestOfThePrograms) {
  m_peer.identity = {4242, true};  // a member of the admin group
  m_peer.Start();
  // A reference, so the lambdas below see the handlers as they are when a row runs, including
  // after the loop has reset them.
  auto& fake = m_peer.handlers;
  const struct {
    const char* what;  // programs, shape, operation and code
    std::function<void()> run;
  } rows[] = {
      {"ZenvaroCP: DioSetParams TrySet DIO_NT_SET_PARAMS",
       [&] {
         SetParamsRequest r;
         r.InRecord.Flags = DIO_SP_MODE | DIO_SP_TRACE_LEVEL;
         r.InRecord.Mode = DIO_SP_MODE_POWER_SAVE;
         r.InRecord.TraceLevel = 2;
         EXPECT_TRUE(r.TrySet(DIO_NT_SET_PARAMS));
         // Each flagged field becomes one handler call, mode before trace level.
         EXPECT_EQ(fake.calls, (std::vector<std::string>{"SetPowerSave(1)", "SetTraceLevel(2)"}));
       }},
      {"ZenvaroCP, ZenvrSvc, Stashlens, ZenvaroMeasure: Signal and TrySignal DIO_NT_RESET_CACHE",
       [&] {
         SignalRequest r;
         r.Signal(DIO_NT_RESET_CACHE);
         r.TrySignal(DIO_NT_RESET_CACHE);
         // TrySignal returns nothing, so the handler counts are what shows it arrived: one call
         // from Signal and one from TrySignal.
         EXPECT_EQ(fake.CountCalls("SetCaching(0)"), 2);
         EXPECT_EQ(fake.CountCalls("PostReleaseAll"), 2);
       }},
      {"ZenvaroCP, ZenvrSvc, Stashlens, ZenvaroMeasure: Signal and TrySignal DIO_NT_LOOKUP_CACHE",
       [&] {
         SignalRequest r;
         r.Signal(DIO_NT_LOOKUP_CACHE);
         r.TrySignal(DIO_NT_LOOKUP_CACHE);
         EXPECT_EQ(fake.CountCalls("SetCaching(1)"), 2);
         EXPECT_EQ(fake.CountCalls("LoadAllCaches"), 2);
       }},
      {"ZenvrSvc: TrySignal DIO_NT_DISK_CHECK_PENDING, which the driver does not serve",
       [&] {
         SignalRequest r;
         r.TrySignal(DIO_NT_DISK_CHECK_PENDING);
         // The refusal does not reach the caller; the empty call list shows that no handler ran.
         EXPECT_TRUE(fake.calls.empty());
       }},
      {"ZenvaroCP, ZenvrSvc, Usagelens: DioVolumeList Query and TryQuery DIO_NT_ENUM_VOLUMES_EX",
       [&] {
         VolumeListRequest r;
         // Query returns the number of bytes received, which must equal the record's size.
         EXPECT_EQ(r.Query(DIO_NT_ENUM_VOLUMES_EX), sizeof(DioVolumeList));
         EXPECT_EQ(Val(r.OutRecord.VolumeMask), 0x5u);
         // Only three characters are compared, so the check does not depend on where the path
         // ends.
         EXPECT_EQ(std::u16string(r.OutRecord.CachePath, 3), u"?:\\");
         VolumeListRequest again;
         EXPECT_TRUE(again.TryQuery(DIO_NT_ENUM_VOLUMES_EX));
         EXPECT_EQ(Val(again.OutRecord.VolumeMask), 0x5u);
       }},
      {"ZenvaroCP, ZenvrSvc, ZenvaroMeasure: DioStat Query and TryQuery DIO_NT_GET_STAT",
       [&] {
         fake.statImage.OrigReads = 42;
         fake.idlePeriods = 3;
         StatRequest r;
         EXPECT_EQ(r.Query(DIO_NT_GET_STAT), sizeof(DioStat));
         EXPECT_EQ(Val(r.OutRecord.OrigReads), 42u);
         // The row sets no Flags in statImage; with idlePeriods at 3 the reply carries 6.
         EXPECT_EQ(Val(r.OutRecord.Flags), 6u);
         StatRequest again;
         EXPECT_TRUE(again.TryQuery(DIO_NT_GET_STAT));
         EXPECT_EQ(Val(again.OutRecord.OrigReads), 42u);
       }},
      {"ZenvaroCP: interface version TryQuery DIO_NT_GET_VERSION",
       [&] {
         VersionRequest r;
         EXPECT_TRUE(r.TryQuery(DIO_NT_GET_VERSION));
         EXPECT_EQ(r.OutRecord, DriverVersion);
       }},
      {"ZenvaroCP, ZenvrSvc: VolumeId TrySet DIO_NT_TOGGLE_VOLUME",
       [&] {
         ToggleVolumeRequest r;
         // This request's InRecord is a bare number, not a struct, as is the OutRecord of the
         // version request above.
         r.InRecord = 0x1234;
         EXPECT_TRUE(r.TrySet(DIO_NT_TOGGLE_VOLUME));
         EXPECT_EQ(fake.lastVolumeId, 0x1234u);
         EXPECT_EQ(fake.CountCalls("ToggleVolume"), 1);
       }},
      {"ZenvaroCP: DioVolumeInfo TryTransact DIO_NT_GET_VOLUME_INFO",
       [&] {
         fake.volumeInfo.FillLevel = 33;
         fake.volumeInfo.CacheFileSize = 1 << 20;
         VolumeInfoRequest r;
         r.InRecord.VolumeId = 77;
         // Transact works both ways: the handler must see volume 77, and the reply must bring back
         // the values set in fake.
         EXPECT_TRUE(r.TryTransact(DIO_NT_GET_VOLUME_INFO));
         EXPECT_EQ(fake.lastVolumeId, 77u);
         EXPECT_EQ(Val(r.OutRecord.FillLevel), 33u);
         EXPECT_EQ(Val(r.OutRecord.CacheFileSize), 1u << 20);
       }},
      {"ZenvaroCP: DioMeasureSpeed TryTransact DIO_NT_MEASURE_SPEED",
       [&] {
         // The three numbers are, in order, SeekTime, ReadSpeed and Progress, which differ so that
         // swapped fields would show.
         fake.measureReply = {10, 20, 30};
         MeasureSpeedRequest r;
         r.InRecord.In.Command = DIO_MS_START;
         r.InRecord.In.DurationMs = 5000;
         r.InRecord.In.VolumeId = 9;
         EXPECT_TRUE(r.TryTransact(DIO_NT_MEASURE_SPEED));
         EXPECT_EQ(fake.lastVolumeId, 9u);
         EXPECT_EQ(fake.lastDurationMs, 5000u);
         EXPECT_EQ(Val(r.OutRecord.Out.SeekTime), 10u);
         EXPECT_EQ(Val(r.OutRecord.Out.ReadSpeed), 20u);
         EXPECT_EQ(Val(r.OutRecord.Out.Progress), 30u);
       }},
      {"ZenvaroCP: DioUnmanagedMemory TryQuery DIO_NT_GET_UNMANAGED_MEMORY",
       [&] {
         fake.hasUnmanagedChecker = true;
         fake.unmanaged = {DIO_UM_FOUND, 1ull << 30};
         UnmanagedMemoryRequest r;
         EXPECT_TRUE(r.TryQuery(DIO_NT_GET_UNMANAGED_MEMORY));
         EXPECT_EQ(Val(r.OutRecord.Status), DIO_UM_FOUND);
         EXPECT_EQ(Val(r.OutRecord.Size), 1ull << 30);
       }},
      {"ZenvrSvc: DioVolumeHints TrySet DIO_NT_SET_VOLUME_HINTS",
       [&] {
         VolumeHintsRequest r;
         r.InRecord.VolumeId = 5;
         r.InRecord.FillLevel = 60;
         EXPECT_TRUE(r.TrySet(DIO_NT_SET_VOLUME_HINTS));
         EXPECT_EQ(fake.lastVolumeId, 5u);
         EXPECT_EQ(fake.lastFillLevel, 60u);
       }},
      {"ZenvrSvc, ZenvaroMeasure: DioJornal TryQuery DIO_NT_GET_JORNAL",
       [&] {
         fake.journalCount = 3;
         JornalRequest r;
         EXPECT_TRUE(r.TryQuery(DIO_NT_GET_JORNAL));
         EXPECT_EQ(Val(r.OutRecord.Count), 3u);
         EXPECT_EQ(fake.CountCalls("CollectJournal"), 1);
       }},
      {"ZenvrSvc: DioProcessName TryTransact DIO_NT_GETPROCESSNAME",
       [&] {
         fake.processResult = ProcessImageResult::Named;
         fake.processNativeName = u"\\Device\\HarddiskVolume2\\bin\\app";
         fake.dosPath = u"C:\\bin\\app";
         ProcessNameRequest r;
         r.InRecord.ProcessId = 321;
         EXPECT_TRUE(r.TryTransact(DIO_NT_GETPROCESSNAME));
         EXPECT_EQ(Val(r.OutRecord.ProcessId), 321u);
         // The fake holds both a native name and a DOS path, and the reply must carry the DOS
         // path.
         EXPECT_EQ(Text(r.OutRecord.ImagePath), u"C:\\bin\\app");
       }},
      {"ZenvaroMeasure: file path TrySet DIO_NT_PRELOAD_FILE",
       [&] {
         PreloadFileRequest r;
         // copy writes no terminator, so the end of the path relies on a zero already in the
         // record. The limit of DIO_PATH_CHARS - 1 keeps the last element untouched.
         std::u16string(u"C:\\Windows\\System32\\config\\SYSTEM").copy(r.InRecord.Path, DIO_PATH_CHARS - 1);
         EXPECT_TRUE(r.TrySet(DIO_NT_PRELOAD_FILE));
         EXPECT_EQ(fake.preloadName, u"\\??\\C:\\Windows\\System32\\config\\SYSTEM");
         EXPECT_EQ(fake.preloadCaller.Uid, m_peer.identity.Uid) << "the file is read with the caller's rights";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the counts and replies of the row before, so a count of 1 or 2 belongs to this row
    // alone. It assigns in place, which keeps the captured reference valid.
    fake = {};
    // A row that throws is recorded as a failure and the remaining rows still run.
    EXPECT_NO_THROW(row.run());
  }
  EXPECT_EQ(m_peer.Connections(), 1u) << "one link for every request of the process";
}

TEST_F(DriverLinkTest, RefusedRequestsThrowTheCodesNameAndTheNegatedError) {
  m_peer.Start();
  // The expected place ends in the code's name if it has one, otherwise in its decimal value:
  // 0x222400 gives 2237440. The errors are negated Windows codes: 87 is invalid parameter, 1
  // invalid function and 5 access denied.
  const struct {
    CallerIdentity caller;
    ULONG code;
    const char16_t* where;
    LONG error;
    const char* why;
  } cases[] = {
      {{0, true}, DIO_NT_TOGGLE_VOLUME, u"CDriverLink::DeviceIoControl::2236764", -87, "wrong size, unnamed code"},
      {{0, true}, DIO_NT_GET_STAT, u"CDriverLink::DeviceIoControl::DIO_NT_GET_STAT", -87, "wrong size, named code"},
      {{0, true}, DIO_NT_GET_CACHE_INFO, u"CDriverLink::DeviceIoControl::DIO_NT_GET_CACHE_INFO", -1, "not served"},
      {{0, true}, 0x222400, u"CDriverLink::DeviceIoControl::2237440", -1, "unknown code"},
      {{1000, false}, DIO_NT_RESET_CACHE, u"CDriverLink::DeviceIoControl::DIO_NT_RESET_CACHE", -5,
       "state-changing code from an unprivileged peer"},
  };
  for (const auto& c : cases) {
    LinkAs(c.caller);
    m_peer.handlers = {};
    // A signal carries no record, so a code that needs one is refused for its size even when the
    // caller has the rights.
    const CMyException e = Thrown([&] { SignalRequest().Signal(c.code); });
    EXPECT_EQ(Text(e.Where()), c.where) << c.why;
    EXPECT_EQ(Text(e.Detail()), u"") << c.why;
    EXPECT_EQ(e.Code(), c.error) << c.why;
    // A refusal must come before any handler runs, not after the change has been made.
    EXPECT_TRUE(m_peer.handlers.calls.empty()) << c.why;
  }

  // The unprivileged peer is still served what only reads.
  LinkAs({1000, false});
  StatRequest stat;
  EXPECT_TRUE(stat.TryQuery(DIO_NT_GET_STAT));
  ToggleVolumeRequest toggle;
  // This request has the right size, so here the caller's rights are what refuses it.
  EXPECT_FALSE(toggle.TrySet(DIO_NT_TOGGLE_VOLUME));
  EXPECT_EQ(m_peer.handlers.CountCalls("ToggleVolume"), 0);

  // 0x80002000 is 2147491840; less 4294967296 that gives -2147475456.
  EXPECT_EQ(ControlCodeName(0x80002000), u"-2147475456") << "codes are spelled as signed 32-bit numbers";
}

TEST_F(DriverLinkTest, NoDriverFailsEveryRequestUntilALinkSucceeds) {
  CDriverLink link;
  EXPECT_FALSE(link.TryLinkToDriver());
  // A request opens the device when it has no link, so the failure names the opening step and not
  // the control code.
  const CMyException e = Thrown([] { StatRequest().Query(DIO_NT_GET_STAT); });
  EXPECT_EQ(Text(e.Where()), u"CDriverLink::LinkToDriver::CreateFile");
  EXPECT_EQ(Text(e.Detail()), u"\\\\.\\ZENVAR");
  EXPECT_EQ(e.Code(), -1);
  // Linking directly fails at the same step, so callers see one place for both ways in.
  const CMyException linkFailure = Thrown([&] { link.LinkToDriver(); });
  EXPECT_EQ(Text(linkFailure.Where()), u"CDriverLink::LinkToDriver::CreateFile");
  // Without a driver the Try forms report false, or nothing at all for a signal, and do not throw.
  EXPECT_FALSE(StatRequest().TryQuery(DIO_NT_GET_STAT));
  EXPECT_FALSE(ToggleVolumeRequest().TrySet(DIO_NT_TOGGLE_VOLUME));
  EXPECT_NO_THROW(SignalRequest().TrySignal(DIO_NT_LOOKUP_CACHE));

  // The driver comes: the next request opens the device, from several threads at once, once.
  m_peer.Start();
  // Each thread has its own request object, so what they contend for is the shared link.
  std::vector<std::thread> threads;
  // Atomic because the four threads add to it at the same time; it is read only after the joins.
  std::atomic<int> served{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      StatRequest r;
      served += r.TryQuery(DIO_NT_GET_STAT) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served.load(), 4);
  // This object failed to link before the driver came and now succeeds without a new connection,
  // so the link is shared between CDriverLink objects.
  EXPECT_TRUE(link.TryLinkToDriver());
  EXPECT_NO_THROW(link.LinkToDriver());
  EXPECT_EQ(m_peer.Connections(), 1u);
}

TEST_F(DriverLinkTest, TryVariantsAndBufferChoice) {
  m_peer.Start();
  auto& fake = m_peer.handlers;
  fake.statImage.OrigReads = 42;

  StatRequest stat;
  EXPECT_FALSE(stat.TryQuery(DIO_NT_LOOKUP_CACHE)) << "success with 0 bytes is not a query result";
  // The handler did run although TryQuery returned false, so false does not mean that the driver
  // did nothing.
  EXPECT_EQ(fake.CountCalls("LoadAllCaches"), 1);
  // The code is served, but the reply buffer here has the size of DioStat and not that of a
  // version number.
  EXPECT_FALSE(stat.TryQuery(DIO_NT_GET_VERSION)) << "refused size";

  // An explicit buffer with size 0 takes the out-record's size; with a size, that size.
  DioStat other{};
  EXPECT_EQ(stat.Query(DIO_NT_GET_STAT, &other, 0), sizeof(DioStat));
  EXPECT_EQ(Val(other.OrigReads), 42u);
  // The reply went to the explicit buffer alone; the request's own record keeps its zero.
  EXPECT_EQ(Val(stat.OutRecord.OrigReads), 0u);
  BYTE large[200] = {};
  // A buffer of 200 bytes is refused with invalid parameter, and the stated size is sent as given,
  // not replaced by the record's.
  EXPECT_EQ(Thrown([&] { stat.Query(DIO_NT_GET_STAT, large, sizeof large); }).Code(), -87);
  ULONG version = 0;
  // With its own buffer and size, a request object made for one record can carry a code that
  // returns another.
  EXPECT_TRUE(stat.TryQuery(DIO_NT_GET_VERSION, &version, sizeof version));
  EXPECT_EQ(version, DriverVersion);

  // The handler's NT status reaches the caller as the matching Windows error: TryTransact turns it
  // into false, and Send throws it negated.
  fake.volumeInfoStatus = STATUS_NOT_FOUND;
  VolumeInfoRequest info;
  EXPECT_FALSE(info.TryTransact(DIO_NT_GET_VOLUME_INFO));
  EXPECT_EQ(Thrown([&] { info.Send(DIO_NT_GET_VOLUME_INFO, &info.InRecord, &info.OutRecord, 0); }).Code(),
            -static_cast<LONG>(ERROR_NOT_FOUND));

  LinkAs({1000, false});
  SetParamsRequest params;
  EXPECT_FALSE(params.TrySet(DIO_NT_SET_PARAMS));
  EXPECT_NO_THROW(SignalRequest().TrySignal(DIO_NT_RESET_CACHE));
  // TrySignal hides the refusal, so the count of 0 is the proof that the unprivileged caller
  // changed nothing.
  EXPECT_EQ(fake.CountCalls("SetCaching(0)"), 0);
}

TEST_F(DriverLinkTest, RandomRequestsAllGetAnAnswer) {
  m_peer.Start();
  // Opened directly because the request classes would choose the buffer sizes, and this test needs
  // sizes that do not fit the code.
  HANDLE device = CreateFileW(ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const ULONG codes[] = {DIO_NT_GET_CACHE_INFO, DIO_NT_LOOKUP_CACHE, DIO_NT_RESET_CACHE, DIO_NT_GET_STAT,
                         DIO_NT_GET_JORNAL, DIO_NT_SET_PARAMS, DIO_NT_PRELOAD_FILE, DIO_NT_ENUM_VOLUMES_EX,
                         DIO_NT_TOGGLE_VOLUME, DIO_NT_GET_VOLUME_INFO, DIO_NT_GET_VERSION, DIO_NT_GETPROCESSNAME,
                         DIO_NT_GET_UNMANAGED_MEMORY, DIO_NT_SET_VOLUME_HINTS, DIO_NT_MEASURE_SPEED, 0xFFFFFFFF};
  // The largest size equals the length of both vectors below, so no request reaches past them.
  const DWORD sizes[] = {0, 1, 4, 8, 12, 24, 84, 520, 524, 6944, 56404, 60000};
  // The fixed seed, with plain remainders instead of library distributions, yields the same
  // sequence on each run, so a failing request can be repeated.
  std::mt19937 random(2024);
  std::vector<BYTE> in(60000), out(60000);
  for (int i = 0; i < 300; ++i) {
    for (auto& b : in) b = static_cast<BYTE>(random());
    const ULONG code = codes[random() % std::size(codes)];
    const DWORD inSize = sizes[random() % std::size(sizes)];
    const DWORD outSize = sizes[random() % std::size(sizes)];
    DWORD bytes = 0;
    const BOOL ok = DeviceIoControl(device, code, in.data(), inSize, out.data(), outSize, &bytes, nullptr);
    // Read at once, before another call can replace it; it counts only when ok is false.
    const DWORD error = GetLastError();
    // Success or one of three refusals is accepted; another error, such as a lost connection,
    // fails the test and prints the code and both sizes.
    EXPECT_TRUE(ok || error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
                error == ERROR_NOT_FOUND)
        << std::hex << code << " " << std::dec << inSize << " " << outSize << " error " << error;
    // Holds for refused requests too, where bytes starts at 0.
    EXPECT_LE(bytes, outSize);
  }
  CloseHandle(device);
}

TEST(CMyException, KeepsCutTextsAndANegativeCode) {
  // Codes are stored as zero or below: positive ones are negated and the rest kept. INT_MIN must
  // stay as it is because its negation does not fit in 32 bits, while INT_MAX becomes -2147483647.
  const struct {
    LONG code;
    LONG stored;
  } codes[] = {{5, -5}, {-1, -1}, {0, 0}, {87, -87}, {INT_MIN, INT_MIN}, {INT_MAX, -INT_MAX}};
  for (const auto& c : codes) EXPECT_EQ(CMyException(u"w", u"d", c.code).Code(), c.stored) << c.code;

  const std::u16string longWhere(150, u'w');
  const std::u16string longDetail(1000, u'd');
  const CMyException cut(longWhere, longDetail, 1);
  // Longer texts are cut without an error: 99 of 150 characters remain here, and 923 of 1000 in
  // the detail.
  EXPECT_EQ(Text(cut.Where()), longWhere.substr(0, 99));
  EXPECT_EQ(Text(cut.Detail()), longDetail.substr(0, 923));
  // A text of exactly 99 characters is the longest that is kept whole.
  const CMyException exact(std::u16string(99, u'x'), u"", 1);
  EXPECT_EQ(Text(exact.Where()).size(), 99u);
}

}  // namespace
