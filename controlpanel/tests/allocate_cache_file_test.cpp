/*
 * Runs allocation jobs on real files and checks both what the request reports (Done, Failed,
 * Progress) and what is then on disk, read back as a cache file image. The first group starts
 * without a cache file and covers creation, ownership, size limits and deletion. The KeptFile
 * group starts from a 64 MiB file with two entries and covers resizing, remaking and a failure
 * injected at each step. Run with size 0 deletes the file, which is also how the fixture gets back
 * to a known state.
 */
#include "controlpanel/tests/allocation_world.h"

#include "common/cache_file_format.h"
#include "platform/base/cache_file_trust.h"
#include "platform/host/admin_group.h"

#include <fcntl.h>

#include <optional>

namespace zvtest {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

using AllocateCacheFile = AllocationWorld;

// A field of a packed record, by value: a reference to it may be misaligned.
template <class T>
T Value(T field) {
  return field;
}

TEST_F(AllocateCacheFile, NewFileHoldsAnEmptyDirectoryAndHasExactlyTheWantedSize) {
  const auto& request = Run(64 * MiB, zv::CF_MEMORY);
  EXPECT_TRUE(request.Done);
  EXPECT_EQ(request.Failed, 0);
  EXPECT_EQ(request.Progress, 100);
  EXPECT_EQ(SizeOnDisk(), 64 * MiB);

  zv::CacheFile image;
  ASSERT_TRUE(Read(image));
  const zv::CacheFileHeader& h = image.Header;
  const std::uint32_t page = h.PageSize;
  // Fatal on purpose: the page size is a divisor further down, and a zero would crash the test
  // instead of failing it.
  ASSERT_GT(page, 0u);
  EXPECT_EQ(page, zv::GetSectorSize(kPath));
  EXPECT_EQ(Value(h.Version), zv::CACHE_FILE_VERSION);
  EXPECT_EQ(Value(h.FileSize), 64 * MiB);
  EXPECT_EQ(Value(h.DirectorySize), 1 * MiB);
  EXPECT_EQ(Value(h.Flags), zv::CF_MEMORY);
  EXPECT_EQ(Value(h.RandomReadSpeed), -1);
  EXPECT_EQ(Value(h.EntryCount), 0u);
  // The directory takes the first 1 MiB and the rest is one free run. With 4096-byte pages it
  // starts at page 256 and is 16128 pages long, together the 16384 pages of 64 MiB.
  ASSERT_EQ(image.FreeList.size(), 1u);
  EXPECT_EQ(Value(image.FreeList[0].StartPage), 1 * MiB / page);
  EXPECT_EQ(Value(image.FreeList[0].PageCount), 63 * MiB / page);
}

// The copies in a cache file are of files that not every user may read.
TEST_F(AllocateCacheFile, NewFileAndItsFolderFollowTheCacheFileTrustRule) {
  ASSERT_EQ(Run(32 * MiB).Failed, 0);
  zv::FileOwnership file{}, folder{};
  ASSERT_TRUE(zv::win32::GetPathOwnership(kPath, &file));
  ASSERT_TRUE(zv::win32::GetPathOwnership(u"C:\\ZENVARO", &folder));
  EXPECT_EQ(file.Owner, 0u);
  EXPECT_EQ(file.Group, zv::AdminGroupId().value_or(0));
  EXPECT_EQ(file.Mode, zv::CACHE_FILE_MODE);
  // Neither group nor others may write to the folder: mode 0755 passes, 0775 does not.
  EXPECT_EQ(folder.Mode & 022, 0u) << std::oct << folder.Mode;
  EXPECT_TRUE(zv::IsTrustedCacheFile(file, folder, zv::AdminGroupId()));
}

TEST_F(AllocateCacheFile, SizeLimitsHoldForNewAndGrownFilesOnly) {
  EXPECT_EQ(Run(15 * MiB).Failed, 1) << "a new file below 16 MiB";
  EXPECT_FALSE(Exists());
  ASSERT_EQ(Run(32 * MiB).Failed, 0);
  // This counts as shrinking only because the 32 MiB file from the step before is still there; as
  // a new file, 8 MiB would be refused like the 15 MiB above.
  EXPECT_EQ(Run(8 * MiB).Failed, 0) << "a kept file shrinks below 16 MiB";
  EXPECT_EQ(SizeOnDisk(), 8 * MiB);
}

// A kept file with one cached entry near its start and one near its end.
class KeptFile : public AllocationWorld {
 protected:
  void SetUp() override {
    AllocationWorld::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the file
    // would be made in a test that is already skipped.
    if (!IsSkipped()) MakeKeptFile();
  }
  // Deletes any earlier file first, so a test can call this again for each case. With 4096-byte
  // pages the early entry takes pages 256 and 257, the late one page 12288 (48 MiB), and the free
  // run between them starts at 258 and is 12030 pages long.
  void MakeKeptFile() {
    ASSERT_EQ(Run(0).Failed, 0);
    ASSERT_EQ(Run(64 * MiB).Failed, 0);
    zv::CacheFile image;
    ASSERT_TRUE(Read(image));
    m_page = image.Header.PageSize;
    const std::uint32_t first = image.FreeList[0].StartPage;
    AddEntry(image, u"\\apps\\early.bin", first, 2 * m_page);
    AddEntry(image, u"\\apps\\late.bin", static_cast<std::uint32_t>(48 * MiB / m_page), m_page);
    image.FreeList = {{first + 2, static_cast<std::uint32_t>(48 * MiB / m_page) - first - 2}};
    ASSERT_TRUE(Write(image));
  }
  static void AddEntry(zv::CacheFile& image, const std::u16string& name, std::uint32_t start, std::uint32_t size) {
    // The four tables run in parallel, so each entry needs exactly one push to every one of them.
    // The start page also serves as an id that differs between entries.
    image.NameHashTable.push_back(zv::ComputeNameHash(name.data(), name.size()));
    image.EntryTable.push_back({start, 0x01D0000000000000ull + start, size, start});
    image.NameTable.push_back(name);
    image.StatIdTable.push_back(start);
  }
  std::vector<std::u16string> Names() const {
    zv::CacheFile image;
    // An unreadable file gives a marker name rather than an empty list, so a check for no names
    // cannot pass on a broken file.
    if (!Read(image)) return {u"<unreadable>"};
    std::vector<std::u16string> names;
    // Cuts a stored name at its first NUL; without one, find returns npos and substr keeps the
    // whole name.
    for (const auto& n : image.NameTable) names.push_back(n.substr(0, n.find(u'\0')));
    return names;
  }
  // Overwrites four bytes in place, past the code that writes cache files, so the offset must be
  // that of a 32-bit header field.
  void PatchHeader(size_t offset, std::uint32_t value) const {
    const int fd = ::open(PosixPath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)), 4);
    ::close(fd);
  }
  std::uint32_t m_page = 0;
};

TEST_F(KeptFile, ResizingKeepsWhatStillFits) {
  using Names = std::vector<std::u16string>;
  ASSERT_EQ(Run(128 * MiB, zv::CF_MEMORY).Failed, 0);
  EXPECT_EQ(SizeOnDisk(), 128 * MiB);
  EXPECT_EQ(this->Names(), (Names{u"\\apps\\early.bin", u"\\apps\\late.bin"}));

  // The late entry lies at 48 MiB, beyond the new end, and is dropped; the early one at 1 MiB
  // survives. The flags default to 0 here, which clears the CF_MEMORY set by the previous run.
  ASSERT_EQ(Run(32 * MiB).Failed, 0);
  EXPECT_EQ(SizeOnDisk(), 32 * MiB);
  EXPECT_EQ(this->Names(), (Names{u"\\apps\\early.bin"}));
  zv::CacheFile image;
  ASSERT_TRUE(Read(image));
  EXPECT_EQ(Value(image.Header.FileSize), 32 * MiB);
  EXPECT_EQ(Value(image.Header.Flags), 0u) << "the wanted flags replace the file's";
}

TEST_F(KeptFile, IsMadeAnewWhenItCannotBeTrustedOrScramblingChanged) {
  struct Case {
    const char* what;
    std::optional<std::pair<size_t, std::uint32_t>> patch;  // header offset, value
    std::uint32_t flags;
  };
  // The wanted size equals the kept file's 64 MiB, so only the patched header field or the changed
  // flag can cause the remaking.
  const Case cases[] = {
      {"marked not valid", std::pair<size_t, std::uint32_t>{offsetof(zv::CacheFileHeader, Flags), zv::CF_NOTVALID}, 0},
      {"foreign version", std::pair<size_t, std::uint32_t>{offsetof(zv::CacheFileHeader, Version), 0x10015}, 0},
      {"scrambling turned on", std::nullopt, zv::CF_ENCRYPTED},
  };
  for (const Case& c : cases) {
    MakeKeptFile();
    if (c.patch) PatchHeader(c.patch->first, c.patch->second);
    ASSERT_EQ(Run(64 * MiB, c.flags).Failed, 0) << c.what;
    EXPECT_TRUE(Names().empty()) << c.what;
    zv::CacheFile image;
    ASSERT_TRUE(Read(image)) << c.what;
    EXPECT_EQ(Value(image.Header.Version), zv::CACHE_FILE_VERSION) << c.what;
    EXPECT_EQ(Value(image.Header.Flags), c.flags) << c.what;
    EXPECT_EQ(Value(image.Header.WriteCount), 1u) << c.what << ": a new file, written once";
  }
}

TEST_F(AllocateCacheFile, DeletingRemovesTheFileAndItsEmptyFolder) {
  EXPECT_EQ(Run(0).Failed, 0) << "no file to delete is no failure";
  ASSERT_EQ(Run(32 * MiB).Failed, 0);
  EXPECT_EQ(Run(0).Failed, 0);
  EXPECT_FALSE(Exists());
  EXPECT_NE(::access(Folder().c_str(), F_OK), 0);

  ASSERT_EQ(Run(32 * MiB).Failed, 0);
  WriteFileInFolder();
  EXPECT_EQ(Run(0).Failed, 0);
  EXPECT_FALSE(Exists());
  EXPECT_EQ(::access(Folder().c_str(), F_OK), 0) << "a folder that holds more stays";
}

// Whatever step fails, or throws, the job ends, is counted as failed and leaves no cache file.
TEST_F(KeptFile, AFailedStepEndsTheJobAsFailedWithoutAFile) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint32_t flags;  // CF_ENCRYPTED: the kept file is made anew
    FileStep step;
    // Which call of the step fails, counted from 1. Reopening is the second Open, since the first
    // one opens the old file.
    int nth;
  };
  const Case cases[] = {
      {"new file: delete of the old one", 64 * MiB, zv::CF_ENCRYPTED, FileStep::Delete, 1},
      {"new file: sector size", 64 * MiB, zv::CF_ENCRYPTED, FileStep::SectorSize, 1},
      {"new file: create", 64 * MiB, zv::CF_ENCRYPTED, FileStep::Create, 1},
      {"new file: set size", 64 * MiB, zv::CF_ENCRYPTED, FileStep::SetSize, 1},
      {"new file: reopen", 64 * MiB, zv::CF_ENCRYPTED, FileStep::Open, 2},
      {"new file: directory", 64 * MiB, zv::CF_ENCRYPTED, FileStep::WriteDirectory, 1},
      {"grown file: set size", 128 * MiB, 0, FileStep::SetSize, 1},
      {"grown file: directory", 128 * MiB, 0, FileStep::WriteDirectory, 1},
      {"shrunk file: set size", 32 * MiB, 0, FileStep::SetSize, 1},
      {"shrunk file: directory", 32 * MiB, 0, FileStep::WriteDirectory, 1},
      {"kept file: directory", 64 * MiB, 0, FileStep::WriteDirectory, 1},
  };
  for (const bool throws : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (throws ? ", throwing" : "");
      // Rebuilt before the faulty files come into play, so the set-up's own steps neither fail nor
      // use up the count of calls.
      MakeKeptFile();
      FaultyFiles files;
      files.failing = c.step;
      files.nth = c.nth;
      files.throws = throws;
      const auto& request = Run(c.size, c.flags, files);
      EXPECT_TRUE(request.Done) << what;
      EXPECT_EQ(request.Failed, 1) << what;
      // A failed job still has to report Done and full progress; whoever waits for it would
      // otherwise wait for ever.
      EXPECT_EQ(request.Progress, 100) << what;
      // A file that could not be deleted stays, unless the clean-up after an exception got it.
      if (c.step != FileStep::Delete) {
        EXPECT_FALSE(Exists()) << what;
      }
    }
  }
}

}  // namespace
}  // namespace zvtest
