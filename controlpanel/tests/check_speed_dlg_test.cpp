/*
 * Drives the read-speed dialog from OnInitDialog to the end it reports, mostly over a fake clock,
 * fake files and a recording view. SpeedRun wires these together: the dialog's threads sleep on
 * the fake system, which moves the clock, while PaceByReads holds each pass back until enough
 * reads have happened. Tests set masks, hooks or the pending flag first, then run and inspect what
 * the fakes recorded. Separate tests call the formatter and the single-file read directly, and the
 * last one reads real files.
 */
#include "controlpanel/check_speed_dlg.h"

#include "controlpanel/tests/check_speed_fakes.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using zv::CCheckSpeedDlg;
using zvtest::FakeReadApi;
using zvtest::FakeSpeedSystem;
using zvtest::InlinePoster;
using zvtest::RecordingSpeedView;

constexpr DWORD kUnbuffered = FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS;

// Names differ by index, so f0, f1 and so on can be told apart when a test asks which files were
// read.
std::vector<std::u16string> FileNames(size_t count) {
  std::vector<std::u16string> files;
  for (size_t i = 0; i < count; ++i) files.push_back(u"C:\\data\\f" + zv::Utf8ToUtf16(std::to_string(i)));
  return files;
}

// One run of the dialog over fakes, from OnInitDialog to the end it posts.
struct SpeedRun {
  explicit SpeedRun(std::vector<std::u16string> list, ULONG requiredMask = 0, DWORD startTick = 0)
      : files(std::move(list)), system(startTick) {
    // Three megabytes each, more than one read takes, so every completed read in the fake is a
    // full one.
    for (const auto& file : files) api.sizes[file] = 3 * 1024 * 1024;
    dialog = std::make_unique<CCheckSpeedDlg>(
        requiredMask, files, CCheckSpeedDlg::Ports{view, poster, system, api, [](unsigned id) {
                                                     return id == zv::IDS_SPEED_PREPARING ? std::u16string(u"Preparing...")
                                                                                          : std::u16string();
                                                   }});
    // Has to be set before OnInitDialog, as the run opens its files with these flags.
    dialog->OpenFlags = kUnbuffered;
    dialog->Caption = u"Direct access speed...";
    zvtest::PaceByReads(system, api.readCount);
  }
  // Destroys the dialog after the end, so everything its control thread does last has happened
  // before the test looks.
  void Run() {
    dialog->OnInitDialog();
    ASSERT_TRUE(view.WaitForEnd());
    dialog.reset();  // joins the control thread
  }
  // Keeps the dialog alive so that its totals, elapsed time and cancelled state can still be read.
  void RunAndKeep() {
    dialog->OnInitDialog();
    ASSERT_TRUE(view.WaitForEnd());
  }
  // Reads the vector without the fake's lock, so call it after the run has ended.
  size_t ReaderReads() const { return api.reads.size(); }
  // Opens of the preparation (without FILE_FLAG_OVERLAPPED) and of the readers.
  size_t PrepareOpens() const {
    return std::count_if(api.opens.begin(), api.opens.end(),
                         [](const FakeReadApi::Open& open) { return !(open.flags & FILE_FLAG_OVERLAPPED); });
  }

  // The dialog works on this very list and shortens it in place, which is how a test sees the cut.
  std::vector<std::u16string> files;
  RecordingSpeedView view;
  InlinePoster poster;
  FakeSpeedSystem system;
  FakeReadApi api;
  // Declared last so that it is destroyed first: its threads still use the fakes above until they
  // are joined.
  std::unique_ptr<CCheckSpeedDlg> dialog;
};

// Worked example: 20480000 bytes in 1000 ms is 20480 bytes per ms, and divided by 1024 that gives
// 20.00.
TEST(ReadSpeedText, BytesPerMillisecondOver1024OrNotAvailable) {
  struct Case {
    ULONGLONG bytes;
    DWORD ms;
    std::u16string text;
  } cases[] = {
      {20480000, 1000, u"20.00"},
      {0, 100, u"0.00"},
      {1024, 3, u"0.33"},
      {20480000, 0, u"n/a"},  // no time: no division
      {0, 0, u"n/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::FormatReadSpeed(c.bytes, c.ms), c.text) << c.bytes << " / " << c.ms;
}

// The run lasts 20 s of the clock wherever the tick count stands, also across its wrap.
class TimedRunTest : public ::testing::TestWithParam<DWORD> {};

TEST_P(TimedRunTest, ReadsTheFirstMegabyteOfEachFileOverAndOverForTwentySeconds) {
  SpeedRun run(FileNames(3), 0, GetParam());
  run.RunAndKeep();
  EXPECT_EQ(run.view.ended, std::vector<int>{1});
  EXPECT_EQ(run.view.centred, 1);
  EXPECT_EQ(run.view.range, std::make_pair(0, 100));
  EXPECT_GE(run.dialog->ElapsedMs(), CCheckSpeedDlg::kRunMs);
  // The clock moves in whole passes, so a run may overshoot its 20 s a little, but by no more than
  // two passes.
  EXPECT_LE(run.dialog->ElapsedMs(), CCheckSpeedDlg::kRunMs + 2 * CCheckSpeedDlg::kPassMs);
  EXPECT_FALSE(run.dialog->Cancelled());
  EXPECT_EQ(run.view.progress.back(), 100);
  EXPECT_EQ(run.view.texts.front(), u"Preparing...");
  EXPECT_EQ(run.view.texts.back().rfind(u"Direct access speed... (", 0), 0u);
  // Every file over and over, each time its first megabyte from offset 0, and every byte counted.
  ASSERT_GT(run.ReaderReads(), 3u);
  for (const FakeReadApi::Read& read : run.api.reads) {
    EXPECT_EQ(read.bytes, CCheckSpeedDlg::kReadBytes);
    EXPECT_EQ(read.offset, 0u);
  }
  for (const std::u16string& file : run.files)
    EXPECT_TRUE(std::any_of(run.api.reads.begin(), run.api.reads.end(),
                            [&](const FakeReadApi::Read& read) { return read.path == file; }));
  EXPECT_EQ(run.dialog->TotalBytes(), run.ReaderReads() * ULONGLONG{CCheckSpeedDlg::kReadBytes});
  for (const FakeReadApi::Open& open : run.api.opens) EXPECT_EQ(open.flags & kUnbuffered, kUnbuffered);
}

// The second start makes the 32-bit tick count wrap about 5 s into the run, the third about 50 ms
// before its 20 s are up. Elapsed time therefore has to come from unsigned subtraction, not from
// comparing tick values.
INSTANTIATE_TEST_SUITE_P(TickCounts, TimedRunTest, ::testing::Values(DWORD{0}, DWORD{0xFFFFFFFFu - 5000}, DWORD{0xFFFFFFFFu - 19950}));

// With no files there is nothing to open and no time is counted, yet the view must still be told
// to end.
TEST(CheckSpeedDlg, AnEmptyListEndsWithoutReadingOrDividing) {
  SpeedRun run({});
  run.RunAndKeep();
  EXPECT_EQ(run.view.ended, std::vector<int>{1});
  EXPECT_TRUE(run.api.opens.empty());
  EXPECT_EQ(run.dialog->TotalBytes(), 0u);
  EXPECT_EQ(run.dialog->ElapsedMs(), 0u);
}

// A preparation that runs out of time cuts the list to the files it reached; the timed run reads only those.
TEST(CheckSpeedDlg, PreparationCutsTheListToTheFilesReachedInThirtySeconds) {
  struct Case {
    size_t files;
    DWORD msPerOpen;
    // For 2000 files at 60 ms, the 500th open brings the clock to 500 * 60 = 30000 ms; that file
    // is dropped and 499 stay.
    size_t kept;
  } cases[] = {
      {2000, 60, 499},  // the 500th open brings the clock to 30 s
      {3, 40000, 0},    // the first open already took longer: nothing left to read
      {3, 10, 3},       // in time: all stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    SpeedRun run(FileNames(c.files));
    run.api.onOpen = [&run, ms = c.msPerOpen](const std::u16string&, DWORD flags) {
      // Charges time to preparation opens alone; the readers' overlapped opens must not move the
      // clock of the timed run.
      if (!(flags & FILE_FLAG_OVERLAPPED)) run.system.tick += ms;
    };
    run.RunAndKeep();
    EXPECT_EQ(run.files.size(), c.kept);
    EXPECT_EQ(run.view.ended, std::vector<int>{1});
    for (const FakeReadApi::Read& read : run.api.reads)
      ASSERT_TRUE(std::find(run.files.begin(), run.files.end(), read.path) != run.files.end());
    if (c.kept == 0) {
      EXPECT_EQ(run.ReaderReads(), 0u);
    }
  }
}

TEST(CheckSpeedDlg, WaitsForTheRequiredCachesUntilLoadedOrTheDriverStopsAnswering) {
  using Masks = std::vector<std::optional<ULONG>>;
  // Every required bit has to be present in a single answer: against 0b101, neither 0b001 nor
  // 0b100 is enough, even though together they cover it.
  struct Case {
    const char* name;
    ULONG required;
    Masks masks;
    size_t queries;
  } cases[] = {
      {"nothing required", 0, {0u}, 0},
      {"loaded at the third look", 0b101, {0b001u, 0b100u, 0b101u}, 3},
      {"more than required", 0b1, {0b11u}, 1},
      {"driver gone", 0b1, {0u, std::nullopt}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedRun run(FileNames(2), c.required);
    run.system.masks = c.masks;
    run.RunAndKeep();
    EXPECT_EQ(run.system.queries.load(), c.queries);
    EXPECT_GT(run.ReaderReads(), 0u);
  }
}

TEST(CheckSpeedDlg, CancelDuringTheWaitSkipsThePreparationAndEndsCancelled) {
  SpeedRun run(FileNames(3), 0b1);
  run.system.masks = {0u};  // never loads
  run.system.onQuery = [&run](size_t query) {
    // Queries count from 0, so this cancels during the sixth look.
    if (query == 5) run.dialog->OnCancel();
  };
  run.RunAndKeep();
  EXPECT_TRUE(run.dialog->Cancelled());
  EXPECT_EQ(run.PrepareOpens(), 0u);
  EXPECT_EQ(run.view.ended, std::vector<int>{1});
  EXPECT_LE(run.dialog->ElapsedMs(), CCheckSpeedDlg::kPassMs);
}

TEST(CheckSpeedDlg, KeepsTheMachineBusyOnlyThroughAnEventThatExists) {
  for (const bool exists : {true, false}) {
    SpeedRun run(FileNames(1));
    run.system.eventExists = exists;
    // Run rather than RunAndKeep: the join makes sure a closing "not busy" is in the log before it
    // is compared.
    run.Run();
    const std::vector<std::string> expected =
        exists ? std::vector<std::string>{"busy", "not busy"} : std::vector<std::string>{"busy"};
    EXPECT_EQ(run.system.log, expected) << exists;
  }
}

// A read that does not finish in time is cancelled and reaped before its buffer takes the next read.
TEST(CheckSpeedDlg, AReadThatTimesOutNeverWritesIntoTheReusedBuffer) {
  SpeedRun run(FileNames(3));
  // The fake's wait reports a timeout at once, so each read takes the cancel path without real
  // waiting.
  run.api.pending = true;
  run.RunAndKeep();
  // More reads than there are readers means that some buffer took a second read, the case under
  // test.
  EXPECT_GT(run.ReaderReads(), size_t{CCheckSpeedDlg::kReaders});  // buffers were reused
  EXPECT_EQ(run.api.lateWrites.load(), 0);
  EXPECT_EQ(run.api.InFlight(), 0u);  // nothing left writing once the buffers are freed
  EXPECT_EQ(run.dialog->TotalBytes(), 0u);
}

TEST(ReadFileHead, CountsWhatCameAndLeavesNoReadInFlight) {
  struct Case {
    const char* name;
    bool exists;
    bool pending;
    DWORD size;
    DWORD expected;
  } cases[] = {
      {"whole megabyte", true, false, 3 << 20, 1 << 20},
      {"small file", true, false, 5000, 5000},
      {"missing", false, false, 0, 0},
      {"timed out", true, true, 3 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReadApi api;
    if (c.exists) api.sizes[u"a"] = c.size;
    api.pending = c.pending;
    std::vector<char> buffer(1 << 20, 0);
    EXPECT_EQ(zv::ReadFileHead(api, u"a", 0, buffer.data(), 1 << 20, nullptr, 10000), c.expected);
    EXPECT_EQ(api.InFlight(), 0u);
    // The caller's next use of the buffer meets no late transfer.
    if (c.exists) {
      // Reads into the same buffer again. A transfer left in flight by the first call would land
      // now and show up in lateWrites.
      api.pending = false;
      zv::ReadFileHead(api, u"a", 0, buffer.data(), 1 << 20, nullptr, 10000);
    }
    EXPECT_EQ(api.lateWrites.load(), 0);
  }
}

// Real files on a folder of the test's own, read unbuffered through the platform.
TEST(CheckSpeedDlg, ReadsRealFilesUnbufferedFromAnAlignedBuffer) {
  zvtest::TempDir dir("speed");
  // One file larger than the read, one whose length is no multiple of a sector, and one of a
  // single 4096-byte block.
  const std::vector<size_t> sizes = {3 << 20, 100000, 4096};
  std::vector<std::u16string> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string path = dir / ("f" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes(sizes[i], static_cast<char>('a' + i));
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    files.push_back(zv::Utf8ToUtf16(path));
  }
  zvtest::CountingReadApi api;
  const HANDLE probe = api.OpenFile(files[0], kUnbuffered);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  // Only reported with a failure below: whether reads really bypass the cache depends on the file
  // system holding the folder.
  const bool direct = zv::win32::IsDirectHandle(probe);
  api.CloseHandle(probe);

  std::vector<std::u16string> list = files;
  RecordingSpeedView view;
  InlinePoster poster;
  FakeSpeedSystem system;
  zvtest::PaceByReads(system, api.reads);
  CCheckSpeedDlg dialog(0, list, {view, poster, system, api, [](unsigned) { return std::u16string(); }});
  dialog.OpenFlags = kUnbuffered;
  dialog.OnInitDialog();
  ASSERT_TRUE(view.WaitForEnd());
  // Only whole visits: each adds 1 MiB, 100000 or 4096 bytes, so the sum of a few visits is one of their sums.
  const ULONGLONG total = dialog.TotalBytes();
  EXPECT_GT(total, 0u) << "direct: " << direct;
  bool composed = false;
  // Searches for counts of small and middle visits whose remainder is whole megabytes. A total of
  // 1152672, for instance, is 1048576 + 100000 + 4096; a partly counted read would normally leave
  // a remainder.
  for (ULONGLONG small = 0; small * 4096 <= total && !composed; ++small)
    for (ULONGLONG mid = 0; mid * 100000 + small * 4096 <= total && !composed; ++mid)
      composed = (total - mid * 100000 - small * 4096) % (1 << 20) == 0;
  EXPECT_TRUE(composed) << total;

  // And the bytes are the file's own.
  const HANDLE event = api.CreateReadEvent();
  // Unbuffered reads need an aligned buffer; static keeps the megabyte off the stack.
  alignas(4096) static char buffer[1 << 20];
  for (size_t i = 0; i < files.size(); ++i) {
    const DWORD got = zv::ReadFileHead(api, files[i], kUnbuffered, buffer, 1 << 20, event, 10000);
    ASSERT_EQ(got, std::min<size_t>(sizes[i], 1 << 20)) << i;
    // Each file is filled with a letter of its own, so bytes from the wrong file would show.
    EXPECT_EQ(std::string(buffer, got), std::string(got, static_cast<char>('a' + i)));
  }
  api.CloseHandle(event);
}

}  // namespace
