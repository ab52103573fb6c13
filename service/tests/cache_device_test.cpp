/*
 * Runs a cache device against real files under a private root, where C: holds the cache file and
 * S: the sources to be cached. A test typically writes a crafted directory, lets a device open it,
 * changes it through adds, frees or injected faults, and closes the device. The file is then read
 * back apart from the device, so what counts is what reached the disk, not what the device still
 * has in memory. Copies may still be running when an add returns, so tests that inject faults
 * write the directory before they judge the result or clear the faults.
 */
#include "service/cache_device.h"

#include "common/measures_log.h"
#include "common/sector_size.h"
#include "platform/win32/fault_injection.h"
#include "platform/win32/time_api.h"
#include "service/tests/cache_file_maker.h"
#include "service/tests/step_clock.h"
#include "testsupport/private_root.h"
#include "testsupport/program_stand_in.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace {

using zv::CacheFile;
using zv::CacheFileHeader;
using zv::CCacheDevice;
using zvtest::AddRow;
using zvtest::NewDirectory;

// The device's name for the file that CachePosix names on the host. The two must be changed
// together, or the tests would craft one file and open another.
constexpr const char16_t* kCachePath = u"C:\\ZENVARO\\00000001.DAT";

// Keeps the cache and its sources on separate volumes, so a source's path and a cache path can't
// be confused. A test closes its device before it calls ReadChecked, which opens the file again by
// name.
class CacheDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_cacheDir = m_root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
    m_sourceDir = m_root.AddVolume(u"\\Device\\HarddiskVolume2", u'S');
    // The sector size is asked for by a path on C:, so that volume must have been added first. The
    // tests use this size as their page size.
    m_page = zv::GetSectorSize(kCachePath);
  }

  std::string CachePosix() const { return m_cacheDir + "/ZENVARO/00000001.DAT"; }
  // The first three characters, as in "S:\first.bin", are dropped and the rest is joined to the
  // host folder. Backslashes further on are not converted, so sources must lie directly in the
  // root of S:.
  std::string SourcePosix(const std::u16string& windowsName) const {
    return m_sourceDir + "/" + zv::Utf16ToUtf8(windowsName.substr(3));
  }

  // A source file of random bytes on S: and the record that names it.
  zv::BestRecord Source(std::uint32_t statId, const std::string& name, std::uint32_t size) {
    // The record's id seeds the bytes: the same id and size give the same content again, while
    // files with different ids differ, so a copy that landed in another file's pages shows up in
    // the comparison.
    std::string bytes(size, '\0');
    std::mt19937 random(statId);
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(m_sourceDir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    zv::BestRecord r;
    r.StatId = statId;
    r.Name = name;
    r.FileSize = size;
    r.Drive = 'S';
    const std::u16string full = FullPath(r);
    // The hash covers the path from the backslash on, without "S:". For "S:\first.bin" it is taken
    // over "\first.bin".
    r.NameHash = zv::ComputeNameHash(full.data() + 2, full.size() - 2);
    // A device without an open cache file is enough to fill in the record's write time and file
    // id. It is a separate device, so the one under test starts with no knowledge of the source.
    zv::CCacheDevice probe(FullPath);
    probe.RefreshFileIdentity(r);
    return r;
  }

  static std::u16string FullPath(const zv::BestRecord& r) { return u"S:\\" + zv::Utf8ToUtf16(r.Name); }

  void Write(CacheFile& cf) { ASSERT_TRUE(zvtest::WriteCacheFile(CachePosix(), kCachePath, cf)); }

  // A device on a fresh file of that size holding first.bin (three pages), its directory written.
  std::unique_ptr<CCacheDevice> DeviceHoldingFirst(std::uint64_t fileSize) {
    // The directory takes pages 0 to 63, so the free space begins at page 64 and first.bin lands
    // in pages 64 to 66.
    CacheFile cf = NewDirectory(m_page, fileSize, 64);
    Write(cf);
    auto device = std::make_unique<CCacheDevice>(FullPath);
    EXPECT_TRUE(device->OpenCacheFile(kCachePath));
    auto first = Source(1, "first.bin", 3 * m_page);
    EXPECT_TRUE(device->AddCachedFile(first));
    // From here on the directory on the disk names first.bin. This is the state the failure tests
    // expect to find again when a later write is given up.
    EXPECT_TRUE(device->FlushDirectory());
    return device;
  }

  // The file as a fresh reader sees it, checked for sound tables and (unless its rows are made up) for
  // copies identical to their sources.
  CacheFile ReadChecked(const std::string& what, bool rowsHaveSources = true) {
    // Reading goes by path into a new CacheFile, so nothing the device kept in memory can hide a
    // bad write. Rows made with AddRow have no file on S:, and for these the caller must pass
    // false to leave out the byte comparison.
    CacheFile cf;
    EXPECT_TRUE(zvtest::ReadBack(kCachePath, cf)) << what;
    zvtest::ExpectSoundTables(cf, what);
    if (rowsHaveSources)
      zvtest::ExpectIdenticalCopies(CachePosix(), cf, [&](const std::u16string& n) { return SourcePosix(n); });
    return cf;
  }

  zvtest::PrivateRoot m_root;
  zvtest::ProgramStandIn m_program;  // measures.txt lands in the program's folder
  zv::win32::FaultScope m_faults;
  std::string m_cacheDir;
  std::string m_sourceDir;
  std::uint32_t m_page = 0;
};

// Each case writes a directory, spoils at most one thing in it and opens it. A spoilt directory is
// replaced by an empty one if the file has room for that; otherwise the open fails and the file
// must stay as it was.
TEST_F(CacheDeviceTest, CraftedFilesAreKeptResetOrRefused) {
  enum Outcome { Kept, Reset, Refused };
  const std::uint32_t p = m_page;
  const std::uint64_t big = 2048ull * p;
  // A reset lays out a directory of 1024 pages, which a file of 512 pages can't hold. Such a file
  // can be kept if its directory is sound, but never reset.
  const std::uint64_t small = 512ull * p;  // below the directory area a reset gives
  struct Case {
    const char* what;
    std::uint64_t fileSize;
    std::function<void(CacheFile&)> tables;  // rows and extents beyond the fresh directory
    // Applied to the header after the file has been written, so that Write can't put the spoilt
    // field right again.
    std::function<void(CacheFileHeader&)> patch;
    Outcome outcome;
    std::size_t keptRows;
  };
  // The units differ: a run is a start page and a size in bytes, a free extent a start page and a
  // number of pages. {64, 2 * p} as a run covers pages 64 and 65; {67, end - 67} as an extent
  // reaches to the last page.
  auto rows = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> runs, std::vector<zv::FreeExtent> free) {
    return [=](CacheFile& cf) {
      std::uint32_t id = 1;
      for (const auto& [start, bytes] : runs) AddRow(cf, id++, start, bytes);
      cf.FreeList = free;
    };
  };
  // The first page number past a big file, whose last page is 2047. A run of two pages at end - 1
  // would need page 2048 and so lies partly outside.
  const std::uint32_t end = 2048;
  // The rows and extents fill the data area exactly unless the case is about their layout, so that
  // one fault alone decides. In the wrap case 0xFFFFFFFF plus two pages is 1 in 32 bits, which a
  // careless end check would take for a page inside the file. In the FileSize case the extents fit
  // the claimed 1024 pages, leaving the real size of 2048 as the only mismatch.
  const Case cases[] = {
      {"touching runs", big, rows({{64, 2 * p}, {66, p}}, {{67, end - 67}}), {}, Kept, 2},
      {"a small file with a sound directory", small, rows({{64, p}}, {{65, 512 - 65}}), {}, Kept, 1},
      {"two rows sharing a page", big, rows({{64, 2 * p}, {65, p}}, {{67, end - 67}}), {}, Reset, 0},
      {"a row and an extent sharing a page", big, rows({{64, 2 * p}}, {{65, end - 65}}), {}, Reset, 0},
      {"a row in the directory area", big, rows({{10, p}}, {{64, end - 64}}), {}, Reset, 0},
      {"a row past the end", big, rows({{end - 1, 2 * p}}, {{64, end - 65}}), {}, Reset, 0},
      {"a row whose end wraps 32 bits", big, rows({{0xFFFFFFFFu, 2 * p}}, {{64, end - 64}}), {}, Reset, 0},
      {"an extent past the end", big, rows({}, {{64, end}}), {}, Reset, 0},
      {"a foreign version", big, rows({{64, p}}, {{65, end - 65}}), [](CacheFileHeader& h) { h.Version = 0x10018; },
       Reset, 0},
      {"an unfinished directory write", big, rows({{64, p}}, {{65, end - 65}}),
       [](CacheFileHeader& h) { h.Flags |= zv::CF_NOTVALID; }, Reset, 0},
      {"500 directory writes", big, rows({{64, p}}, {{65, end - 65}}), [](CacheFileHeader& h) { h.WriteCount = 500; },
       Kept, 1},
      {"501 directory writes", big, rows({{64, p}}, {{65, end - 65}}), [](CacheFileHeader& h) { h.WriteCount = 501; },
       Reset, 0},
      {"a FileSize other than the file's", big, rows({{64, p}}, {{65, 1024 - 65}}),
       [&](CacheFileHeader& h) { h.FileSize = 1024ull * p; }, Reset, 0},
      {"a foreign version too small for a reset", small, rows({}, {{64, 512 - 64}}),
       [](CacheFileHeader& h) { h.Version = 0x10018; }, Refused, 0},
      {"a FileSize other than a small file's", small, rows({}, {{64, 512 - 64}}),
       [&](CacheFileHeader& h) { h.FileSize = big; }, Refused, 0},
  };
  for (const Case& c : cases) {
    CacheFile cf = NewDirectory(p, c.fileSize, 64);
    c.tables(cf);
    Write(cf);
    if (c.patch) zvtest::PatchHeader(CachePosix(), c.patch);
    // Taken after the patch, so it is the spoilt file that a refusal must leave unchanged.
    const std::string before = zvtest::FileBytes(CachePosix());

    CCacheDevice device;
    const bool opened = device.OpenCacheFile(kCachePath);
    ASSERT_EQ(opened, c.outcome != Refused) << c.what;
    if (!opened) {
      EXPECT_EQ(device.Directory(), nullptr) << c.what;
      EXPECT_FALSE(device.File) << c.what;
      EXPECT_EQ(zvtest::FileBytes(CachePosix()), before) << c.what << ": a refused file is left alone";
      continue;
    }
    // Holds after every successful open, kept or reset, and stays until the first add has stamped
    // the build time.
    EXPECT_TRUE(device.FirstAddPending);
    EXPECT_EQ(device.Drive, 'C');
    const CacheFile& open = *device.Directory();
    EXPECT_EQ(open.EntryTable.size(), c.keptRows) << c.what;
    EXPECT_EQ(std::uint64_t{open.Header.FileSize}, c.fileSize) << c.what;
    if (c.outcome == Reset) {
      EXPECT_EQ(open.Header.Version, zv::CACHE_FILE_VERSION) << c.what;
      EXPECT_EQ(open.Header.DirectorySize, 1024 * p) << c.what;
      EXPECT_EQ(open.Header.WriteCount, 0u) << c.what;
      ASSERT_EQ(open.FreeList.size(), 1u) << c.what;
      EXPECT_EQ(open.FreeList[0].StartPage, 1024u) << c.what;
      // What is left behind the new directory becomes a single extent: 2048 - 1024 = 1024 pages
      // for a big file.
      EXPECT_EQ(open.FreeList[0].PageCount, c.fileSize / p - 1024) << c.what;
    }
    // The rows are counted again after the close, because a reset that only took place in memory
    // would pass the checks above.
    device.CloseCacheFile();
    const CacheFile back = ReadChecked(c.what, false);
    EXPECT_EQ(back.EntryTable.size(), c.keptRows) << c.what;
  }
}

// The driver loads only a cache file that nobody but root and the admin group may use: the service fills no
// other, nor one it reaches through a link.
TEST_F(CacheDeviceTest, AFileTheDriverWouldRefuseIsNeitherResetNorFilled) {
  // Changing owners needs root, so this test has to run as root; the assertions on chown fail
  // otherwise.
  const std::string folder = m_cacheDir + "/ZENVARO";
  zvtest::TempDir elsewhere("elsewhere");
  const std::string linked = elsewhere / "cache.dat";
  const struct {
    // An empty changedFile marks the one case that must open. It proves that the setup itself is
    // acceptable and that the refusals come from what spoil did.
    const char* what;
    std::function<void()> spoil;
    std::string changedFile;  // what the spoilt device would have written to
  } cases[] = {
      {"kept to root", [] {}, ""},
      {"a user's file", [&] { ASSERT_EQ(::chown(CachePosix().c_str(), 1000, 0), 0); }, CachePosix()},
      {"readable by everyone", [&] { ASSERT_EQ(::chmod(CachePosix().c_str(), 0644), 0); }, CachePosix()},
      {"readable by another group", [&] { ASSERT_EQ(::chown(CachePosix().c_str(), 0, 4321), 0); }, CachePosix()},
      {"a folder others may write", [&] { ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); }, CachePosix()},
      {"a user's folder", [&] { ASSERT_EQ(::chown(folder.c_str(), 1000, 0), 0); }, CachePosix()},
      {"a link to a file kept to root",
       [&] {
         // Moving the file keeps its owner and mode, so the link is the only thing left to refuse.
         // The bytes to watch are then those of the link's target.
         std::filesystem::rename(CachePosix(), linked);
         ASSERT_EQ(::symlink(linked.c_str(), CachePosix().c_str()), 0);
       },
       linked},
  };
  for (const auto& c : cases) {
    // Removing a link leaves its target, so both names are cleared. The folder outlives the cases,
    // and its owner and mode are put back below before the next one spoils something.
    std::filesystem::remove(CachePosix());
    std::filesystem::remove(linked);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // Its directory is not valid: a device that opened it would reset it and write the new one at its close.
    CacheFile cf = NewDirectory(m_page, 2048ull * m_page, 64, zv::CF_NOTVALID);
    Write(cf);
    // Sets the flag in the header on the disk, whatever Write left there, so that an accepted file
    // is certain to be reset.
    zvtest::PatchHeader(CachePosix(), [](CacheFileHeader& h) { h.Flags |= zv::CF_NOTVALID; });
    c.spoil();
    const std::string spoilt = c.changedFile.empty() ? CachePosix() : c.changedFile;
    const std::string before = zvtest::FileBytes(spoilt);
    {
      // The inner block ends the device before the bytes are compared, so anything it writes at
      // its close is already in the file.
      CCacheDevice device;
      EXPECT_EQ(device.OpenCacheFile(kCachePath), c.changedFile.empty()) << c.what;
      if (!c.changedFile.empty()) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
      }
    }
    // Works both ways: refused files must be unchanged, and the accepted one must have changed,
    // which shows that the comparison would notice a write.
    EXPECT_EQ(zvtest::FileBytes(spoilt) == before, !c.changedFile.empty()) << c.what;
  }
}

TEST_F(CacheDeviceTest, BestFitTakesTheSmallestExtentThatHoldsTheFile) {
  const std::uint32_t p = m_page;
  CacheFile cf = NewDirectory(p, 2048ull * p, 64);
  // Two extents of equal size follow a larger one, so neither taking the first that fits nor
  // taking the largest would give the pages expected below.
  cf.FreeList = {{100, 10}, {200, 4}, {300, 4}};
  Write(cf);
  CCacheDevice device(FullPath);
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Joins the two halves into one 64-bit time, read after the open and before the first add. A
  // build time stamped at the open can't be later than this.
  const std::uint64_t opened = std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  // 3 * p - 7 bytes still need three whole pages. They come from the front of the extent at 200,
  // which leaves page 203 alone.
  auto three = Source(1, "three.bin", 3 * p - 7);
  auto four = Source(2, "four.bin", 4 * p);
  auto tooBig = Source(3, "big.bin", 11 * p);

  ASSERT_TRUE(device.AddCachedFile(three));
  const CacheFile& d = *device.Directory();
  EXPECT_EQ(d.EntryTable.back().StartPage, 200u);
  EXPECT_EQ(d.FreeList[1].StartPage, 203u);
  EXPECT_EQ(d.FreeList[1].PageCount, 1u);
  const std::uint64_t buildTime = d.Header.BuildTime;
  EXPECT_NE(buildTime, 0u);
  // Rows kept by the pass were checked after the open: a change after that must show as after the build time.
  EXPECT_LE(buildTime, opened) << "the build time is when the file was opened, not when the first file came";
  EXPECT_FALSE(device.FirstAddPending);

  ASSERT_TRUE(device.AddCachedFile(four));  // exactly one extent's size: the extent goes
  EXPECT_EQ(d.EntryTable.back().StartPage, 300u);
  ASSERT_EQ(d.FreeList.size(), 2u);
  EXPECT_EQ(std::uint64_t{d.Header.BuildTime}, buildTime) << "only the first add of an open stamps the build time";

  // Eleven pages are one more than the largest extent has. The file is turned down without a row,
  // and the device goes on working.
  EXPECT_FALSE(device.AddCachedFile(tooBig));
  EXPECT_EQ(d.EntryTable.size(), 2u);
  EXPECT_TRUE(device.AddCachedFile(three)) << "already cached and current";
  EXPECT_EQ(d.EntryTable.size(), 2u);
  device.CloseCacheFile();
  ReadChecked("after adds");
}

TEST_F(CacheDeviceTest, FreeingARunBetweenTwoFreeExtentsLeavesOneExtent) {
  const std::uint32_t p = m_page;
  CacheFile cf = NewDirectory(p, 2048ull * p, 64);
  // Row 1 covers pages 110 to 112 and row 2 page 113, so together they fill the gap between the
  // extents 100 to 109 and 114 to 118.
  AddRow(cf, 1, 110, 3 * p);
  AddRow(cf, 2, 113, p);
  cf.FreeList = {{100, 10}, {114, 5}, {500, 8}};
  Write(cf);
  CCacheDevice device(FullPath);
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  const CacheFile& d = *device.Directory();
  ASSERT_TRUE(device.FreeCachedEntry(0));  // 110..112: before it a free extent, behind it row 2
  // The count stays at three because the freed run grows the extent before it from 10 to 13 pages
  // instead of adding one of its own.
  ASSERT_EQ(d.FreeList.size(), 3u);
  EXPECT_EQ(d.FreeList[0].StartPage, 100u);
  EXPECT_EQ(d.FreeList[0].PageCount, 13u);
  device.DeleteCachedEntry(0);  // row 2, now the first: marked, pages kept
  EXPECT_EQ(d.EntryTable[0].LastWriteTime, 0u);
  EXPECT_EQ(d.NameTable[0], u"Deleted Entry");
  EXPECT_EQ(d.NameHashTable[0], 0u);
  // The size must survive the marking: the purge needs it to know how many pages to give back.
  EXPECT_EQ(d.EntryTable[0].FileSize, p);
  device.PurgeDisabledEntries();  // 113 joins 100..112 and 114..118
  EXPECT_TRUE(d.EntryTable.empty());
  ASSERT_EQ(d.FreeList.size(), 2u);
  EXPECT_EQ(d.FreeList[0].StartPage, 100u);
  // 13 + 1 + 5 = 19 pages: the freed page closes the gap, and three neighbours become one extent.
  EXPECT_EQ(d.FreeList[0].PageCount, 19u);
  EXPECT_EQ(d.FreeList[1].StartPage, 500u);
  // Indexes just past the end are refused: the row table is empty, and the two extents left have
  // indexes 0 and 1.
  EXPECT_FALSE(device.FreeCachedEntry(0));
  EXPECT_FALSE(device.RemoveFreeExtent(2));
  device.CloseCacheFile();
  ReadChecked("after frees");
}

TEST_F(CacheDeviceTest, CopiesAreIdenticalInWholePagesAcrossChunks) {
  // Pages larger than a sector: the reads leave the end of a short file's last page as the previous,
  // longer file left it in the buffer, so the copy must clear it.
  for (const std::uint32_t p : {m_page, 16 * m_page}) {
    const std::string what = "copies, page " + std::to_string(p);
    CacheFile cf = NewDirectory(p, (16ull << 20) + 2048ull * p, 64);
    Write(cf);
    CCacheDevice device(FullPath);
    ASSERT_TRUE(device.OpenCacheFile(kCachePath)) << what;
    ASSERT_EQ(device.Directory()->Header.PageSize, p) << what;
    // The sizes cover a part-filled last page, an exact page, a file longer than one chunk and a
    // single byte. The one-byte file comes straight after the long one, when a reused buffer holds
    // the most old data that could leak into its page.
    zv::BestRecord files[] = {Source(1, "odd.bin", p + 904), Source(2, "page.bin", p),
                              Source(3, "chunks.bin", (9u << 20) + 123), Source(4, "one.bin", 1)};
    for (auto& r : files) ASSERT_TRUE(device.AddCachedFile(r)) << what << " " << r.Name;
    EXPECT_EQ(device.Directory()->EntryTable[0].StartPage, 64u) << "a file takes the front of its extent";
    EXPECT_EQ(device.Directory()->NameTable[2], u"S:\\chunks.bin");
    device.CloseCacheFile();
    const CacheFile back = ReadChecked(what);
    EXPECT_EQ(back.EntryTable.size(), 4u) << what;
    // Checked in the file read back, since it is the header on the disk that must carry the flag.
    EXPECT_TRUE(back.Header.Flags & zv::CF_SORTED) << what;
  }
}

TEST_F(CacheDeviceTest, AStaleRowIsMarkedAndTheFileCopiedAnew) {
  const std::uint32_t p = m_page;
  CacheFile cf = NewDirectory(p, 2048ull * p, 64);
  Write(cf);
  CCacheDevice device(FullPath);
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  auto r = Source(1, "f.bin", 2 * p);
  ASSERT_TRUE(device.AddCachedFile(r));
  EXPECT_EQ(device.FindCachedFile(r), 0);

  // The same id gives the same bytes as before, so the content differs only through the overwrite
  // below.
  auto changed = Source(1, "f.bin", 2 * p);  // same size and name
  // One tick is enough to make the record differ from the cached row, and it doesn't depend on how
  // finely the file system keeps time.
  changed.LastWriteTime = r.LastWriteTime + 1;
  // Opening for both reading and writing doesn't truncate: three bytes are replaced and the size
  // stays at two pages, so size alone can't reveal the change.
  std::ofstream(m_sourceDir + "/f.bin", std::ios::binary | std::ios::in | std::ios::out) << "new";
  ASSERT_TRUE(device.AddCachedFile(changed));
  const CacheFile& d = *device.Directory();
  ASSERT_EQ(d.EntryTable.size(), 2u);
  EXPECT_EQ(d.EntryTable[0].LastWriteTime, 0u) << "the stale row is marked deleted";
  // The marked row still owns pages 64 and 65 until the purge, so the next free page is 66.
  EXPECT_EQ(d.EntryTable[1].StartPage, 66u) << "the new copy lies in fresh pages";
  device.PurgeDisabledEntries();
  device.CloseCacheFile();
  ReadChecked("after a stale row");
}

// A write that failed after writing part of its bytes: the retry goes on from there.
TEST_F(CacheDeviceTest, ARetryAfterAPartlyFailedWriteLandsTheRestInPlace) {
  const std::uint32_t p = m_page;
  CacheFile cf = NewDirectory(p, 2048ull * p, 64);
  Write(cf);
  CCacheDevice device(FullPath);
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  auto file = Source(1, "partly.bin", 5 * p + 7);
  // The file takes six pages, and the first write fails with two of them done. The retry must
  // advance both the buffer and the file position by those two pages; the byte comparison at the
  // end would catch either one left behind.
  zv::win32::InjectFailureAfter(zv::win32::FaultOp::Write, 1, 2 * p, ERROR_DISK_FULL);
  ASSERT_TRUE(device.AddCachedFile(file));
  ASSERT_TRUE(device.FlushDirectory());
  zv::win32::ClearFaults();
  device.CloseCacheFile();
  EXPECT_EQ(ReadChecked("partly failed write").EntryTable.size(), 1u);
}

TEST_F(CacheDeviceTest, CacheWritesAreTriedThreeTimesThenTheFileIsGivenUp) {
  const std::uint32_t p = m_page;
  // Two failures leave the third try to succeed; three use up all the tries. Each round starts
  // from a new file whose first directory has already been written.
  for (const unsigned failures : {2u, 3u}) {
    const auto held = DeviceHoldingFirst(2048ull * p);
    CCacheDevice& device = *held;
    auto second = Source(2, "second.bin", 3 * p);
    for (unsigned i = 1; i <= failures; ++i) zv::win32::InjectFailure(zv::win32::FaultOp::Write, i, ERROR_WRITE_FAULT);
    // Writes go on after the copy returns: their failure shows at the latest when the directory is written.
    const bool added = device.AddCachedFile(second);
    const bool flushed = device.FlushDirectory();
    zv::win32::ClearFaults();
    if (failures == 2) {
      EXPECT_TRUE(added && flushed);
      EXPECT_EQ(device.Directory()->EntryTable.size(), 2u);
      device.CloseCacheFile();
      EXPECT_EQ(ReadChecked("two failures").EntryTable.size(), 2u);
      continue;
    }
    // Only the flush is checked here, because the add may have returned before its write failed
    // for good.
    EXPECT_FALSE(flushed);
    EXPECT_EQ(device.Directory(), nullptr);
    EXPECT_FALSE(device.File);
    EXPECT_FALSE(device.AddCachedFile(second)) << "a device that gave up its file takes no files";
    device.CloseCacheFile();
    const CacheFile back = ReadChecked("three failures");
    ASSERT_EQ(back.EntryTable.size(), 1u) << "the last written directory, without the failed file";
    EXPECT_EQ(back.NameTable[0], u"S:\\first.bin");
  }
}

// A directory may reach the disk only after the data it names: when that data cannot be flushed, the file
// keeps its last directory, and a directory write with nothing new to flush does not flush data first.
TEST_F(CacheDeviceTest, ADirectoryIsWrittenOnlyAfterTheDataItNamesIsOnTheDisk) {
  const std::uint32_t p = m_page;
  const auto held = DeviceHoldingFirst(2048ull * p);
  CCacheDevice& device = *held;
  // Nothing has been added since the last directory write, so this counts what a directory costs
  // without a data flush.
  unsigned flushes = zv::win32::CallCount(zv::win32::FaultOp::Flush);
  ASSERT_TRUE(device.FlushDirectory());
  EXPECT_EQ(zv::win32::CallCount(zv::win32::FaultOp::Flush) - flushes, 2u)
      << "only the directory's own flushes: its tables, then its header";

  auto second = Source(2, "second.bin", 5 * p + 7);
  ASSERT_TRUE(device.AddCachedFile(second));
  // With second.bin newly copied, the first flush is the one for its data. It fails before the new
  // directory is written, so the old one must still be intact.
  zv::win32::InjectFailure(zv::win32::FaultOp::Flush, 1, ERROR_WRITE_FAULT);
  EXPECT_FALSE(device.FlushDirectory());
  EXPECT_EQ(device.Directory(), nullptr) << "the device gives up its file as after a failed write";
  device.CloseCacheFile();
  const CacheFile back = ReadChecked("data flush failed");
  ASSERT_EQ(back.EntryTable.size(), 1u);
  EXPECT_EQ(back.NameTable[0], u"S:\\first.bin");
}

// Rows freed in memory keep their pages named by the directory on the disk until a new one is written there.
TEST_F(CacheDeviceTest, AFailedDirectoryWriteGivesUpTheFileBeforeFreedPagesAreWrittenAgain) {
  const std::uint32_t p = m_page;
  const auto held = DeviceHoldingFirst(2048ull * p);
  CCacheDevice& device = *held;
  // Frees pages 64 to 66 in memory only. second.bin also needs three pages and would be put in
  // exactly these, overwriting bytes that the directory on the disk still calls first.bin.
  ASSERT_TRUE(device.FreeCachedEntry(0));  // as a build frees a row that is no longer wanted
  // Ten failures in a row are meant to outlast the retries, so that no directory write gets
  // through.
  for (unsigned i = 1; i <= 10; ++i) zv::win32::InjectFailure(zv::win32::FaultOp::Write, i, ERROR_WRITE_FAULT);
  EXPECT_FALSE(device.FlushDirectory());
  zv::win32::ClearFaults();
  EXPECT_EQ(device.Directory(), nullptr);
  auto second = Source(2, "second.bin", 3 * p);
  EXPECT_FALSE(device.AddCachedFile(second)) << "its pages are first.bin's in the directory on the disk";
  device.CloseCacheFile();
  const CacheFile back = ReadChecked("directory write failed");  // first.bin's bytes still its own
  ASSERT_EQ(back.EntryTable.size(), 1u);
  EXPECT_EQ(back.NameTable[0], u"S:\\first.bin");
}

// Chunks are read and written several at once, and the next file is taken before a copy ends: a failure on a
// later chunk still ends the file as before, once the copy is waited for.
TEST_F(CacheDeviceTest, AFailureOnALaterChunkSkipsTheSourceOrGivesUpTheFile) {
  using zv::win32::FaultOp;
  const std::uint32_t size = (9u << 20) + 123;  // several chunks
  const struct {
    const char* what;
    // Runs after the record has been made, so the file or the record can be changed to disagree
    // with the other.
    std::function<void(zv::BestRecord&)> arrange;
    // Tells whether the device still has its cache file. Trouble with a source costs only that
    // source, while a failed cache write costs the device its file.
    bool keepsFile;
    bool cached;
  } cases[] = {
      {"a later read fails once: the copy is tried again",
       [](zv::BestRecord&) { zv::win32::InjectFailure(FaultOp::Read, 2, ERROR_READ_FAULT); }, true, true},
      {"the file shrank below its record, so both tries fail",
       [this](zv::BestRecord& r) { std::filesystem::resize_file(m_sourceDir + "/" + r.Name, r.FileSize / 2); }, true,
       false},
      {"the file grew past its record", [](zv::BestRecord& r) { r.FileSize -= 1u << 20; }, true, false},
      // Writes run at once, so which chunk meets which failure varies: every write after the first fails.
      {"a later chunk cannot be written",
       [](zv::BestRecord&) {
         for (unsigned i = 2; i <= 100; ++i) zv::win32::InjectFailure(FaultOp::Write, i, ERROR_WRITE_FAULT);
       },
       false, false},
  };
  for (const auto& c : cases) {
    // Room for first.bin, the large file and one more, so running out of pages can't be the reason
    // a case fails.
    const auto held = DeviceHoldingFirst((16ull << 20) + 2048ull * m_page);
    CCacheDevice& device = *held;
    auto large = Source(2, "large.bin", size);
    c.arrange(large);
    const bool added = device.AddCachedFile(large);
    const bool flushed = device.FlushDirectory();  // every read and write of the copy has ended
    zv::win32::ClearFaults();
    // Both calls succeed even when the source was skipped, since that is no failure of the cache
    // file. Whether the copy was kept shows only in the number of rows.
    EXPECT_EQ(added && flushed, c.keepsFile) << c.what;
    const std::size_t rows = c.cached ? 2u : 1u;
    if (c.keepsFile) {
      ASSERT_NE(device.Directory(), nullptr) << c.what;
      EXPECT_EQ(device.Directory()->EntryTable.size(), rows) << c.what;
      auto later = Source(3, "later.bin", 5 * m_page + 7);
      EXPECT_TRUE(device.AddCachedFile(later)) << c.what << ": the device goes on";
    } else {
      EXPECT_EQ(device.Directory(), nullptr) << c.what;
    }
    device.CloseCacheFile();
    const CacheFile back = ReadChecked(c.what);  // every row's bytes are its source's
    // A kept file has later.bin as well, hence one row more. A file given up has only the row of
    // its last written directory.
    EXPECT_EQ(back.EntryTable.size(), c.keepsFile ? rows + 1 : 1u) << c.what;
  }
}

TEST_F(CacheDeviceTest, RefreshFileIdentityRefusesAChangedSizeAndTakesANewTime) {
  auto r = Source(1, "f.bin", 100);
  const std::uint64_t time = r.LastWriteTime;
  // Wrong values are planted first, so the test can tell that the call really replaced the time
  // and the id.
  r.LastWriteTime = 1;
  r.FileId = 0;
  CCacheDevice device(FullPath);
  EXPECT_TRUE(device.RefreshFileIdentity(r));
  EXPECT_EQ(r.LastWriteTime, time);
  struct stat st {};
  ASSERT_EQ(::stat((m_sourceDir + "/f.bin").c_str(), &st), 0);
  EXPECT_EQ(r.FileId, std::uint64_t(st.st_ino));

  std::ofstream(m_sourceDir + "/f.bin", std::ios::app) << "more";
  EXPECT_FALSE(device.RefreshFileIdentity(r));
  // A changed size is reported as a failure, but the record already carries the new one: 100 bytes
  // plus the four of "more".
  EXPECT_EQ(r.FileSize, 104u);
  r.Name = "missing.bin";
  EXPECT_FALSE(device.RefreshFileIdentity(r));
}

// A source replaced between its identity check and its copy: the row holds the bytes of the file it names.
TEST_F(CacheDeviceTest, TheCopyReadsTheFileWhoseIdentityWasChecked) {
  const std::uint32_t p = m_page;
  CacheFile cf = NewDirectory(p, 2048ull * p, 64);
  Write(cf);
  CCacheDevice device(FullPath);
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  auto checked = Source(1, "f.bin", 2 * p);
  std::ifstream original(m_sourceDir + "/f.bin", std::ios::binary);
  // The original's bytes are kept here, because after the rename no path leads to them any more.
  const std::string bytes((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(device.RefreshFileIdentity(checked));

  // The same size but another seed, so only the content and the file id tell the two apart.
  Source(2, "replacement.bin", 2 * p);
  std::filesystem::rename(m_sourceDir + "/replacement.bin", m_sourceDir + "/f.bin");
  // Must be the device that checked the identity: the original has lost its name, so its bytes can
  // come only through what that device kept from the check.
  ASSERT_TRUE(device.AddCachedFile(checked));
  // Copied out, because the device's directory is not to be used after the close. ReadChecked
  // wouldn't do here: it would compare the copy with the replacement now at that path.
  const zv::CacheEntry entry = device.Directory()->EntryTable.at(0);
  device.CloseCacheFile();

  std::ifstream cache(CachePosix(), std::ios::binary);
  // The page number is widened before the multiplication, so the byte offset is not cut to 32
  // bits.
  cache.seekg(static_cast<std::streamoff>(entry.StartPage) * p);
  std::string copied(bytes.size(), '\0');
  cache.read(copied.data(), static_cast<std::streamsize>(copied.size()));
  EXPECT_EQ(entry.FileId, checked.FileId);
  EXPECT_TRUE(copied == bytes) << "the copy holds the bytes of the file that was checked";
}

TEST_F(CacheDeviceTest, RandomReadSpeedAcrossATickWrap) {
  const std::uint32_t p = m_page;
  const std::uint64_t pages = (48ull << 20) / p;
  CacheFile cf = NewDirectory(p, pages * p, 64);
  // The free space is split in two at the middle, so the measurement has to work with more than
  // one extent.
  cf.FreeList = {{64, static_cast<std::uint32_t>(pages / 2 - 64)},
                 {static_cast<std::uint32_t>(pages / 2), static_cast<std::uint32_t>(pages / 2)}};
  Write(cf);
  // The clock starts 256 ticks before the wrap and moves 10 at a time, so it wraps after 26 steps,
  // early in the measurement.
  zvtest::StepClock clock(0xFFFFFF00u, 10);
  CCacheDevice device({}, clock);
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  const auto path = zv::MeasuresFilePath();
  ASSERT_TRUE(path);
  // The log may already hold text; only what is added after this length is searched.
  const std::size_t logBefore = zvtest::FileBytes(*path).size();
  const unsigned readsBefore = zv::win32::CallCount(zv::win32::FaultOp::Read);
  const DWORD start = clock.now;
  device.MeasureRandomReadSpeed(true);
  const std::uint64_t reads = zv::win32::CallCount(zv::win32::FaultOp::Read) - readsBefore;
  // One step is taken off because n readings of the clock span n - 1 steps. The unsigned 32-bit
  // difference stays right across the wrap: from 0xFFFFFF00 to 0x00000004 is 260.
  const std::uint64_t elapsed = DWORD(clock.now - clock.step - start);
  ASSERT_GT(reads, 900u) << "the loop runs through the wrap of the tick count";
  // Every read moves at least one page and at most 200000 bytes and a page.
  const std::int64_t speed = device.Directory()->Header.RandomReadSpeed;
  // The speed is in bytes per second and the time in milliseconds. If 1000 reads of 4096-byte
  // pages took 9999 ms, the lower bound would be 1000 * 4096 * 1000 / 10000 = 409600, which the
  // log would show as 400 KB/s.
  EXPECT_GE(speed, std::int64_t(reads * p * 1000 / (elapsed + 1)));
  EXPECT_LE(speed, std::int64_t(reads * (200000 + p) * 1000 / (elapsed + 1)));
  const std::string log = zvtest::FileBytes(*path).substr(logBefore);
  EXPECT_NE(log.find("Random read access speed. Device C: - " + std::to_string(speed / 1024) + " KB/s\n\n\n"),
            std::string::npos)
      << log;

  // A planted value that must survive both calls below: the first because a speed is already
  // there, the second because the memory flag outweighs the force argument.
  device.Directory()->Header.RandomReadSpeed = 77;
  device.MeasureRandomReadSpeed(false);
  EXPECT_EQ(device.Directory()->Header.RandomReadSpeed, 77) << "measured once unless forced";
  device.Directory()->Header.Flags |= zv::CF_MEMORY;
  device.MeasureRandomReadSpeed(true);
  EXPECT_EQ(device.Directory()->Header.RandomReadSpeed, 77) << "a memory cache is never measured";
}

TEST_F(CacheDeviceTest, ADataAreaBelow15MiBIsTooSmallToMeasure) {
  CacheFile cf = NewDirectory(m_page, 2048ull * m_page, 64);
  Write(cf);
  CCacheDevice device;
  ASSERT_TRUE(device.OpenCacheFile(kCachePath));
  const unsigned readsBefore = zv::win32::CallCount(zv::win32::FaultOp::Read);
  device.MeasureRandomReadSpeed(false);
  // -1 records that the area was too small, and the unchanged read count shows that this was
  // decided without touching the disk.
  EXPECT_EQ(device.Directory()->Header.RandomReadSpeed, -1);
  EXPECT_EQ(zv::win32::CallCount(zv::win32::FaultOp::Read), readsBefore);
}

}  // namespace
