// What a POSIX view of a hostfs volume needs: owner, group and mode with the file's identity, directory
// listings, new files owned as the create's "$LX" attributes say, flushes, and no delete of a full directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <vector>

#include "platform/base/posix_file_facts.h"
#include "platform/nt/directory_information.h"
#include "platform/nt/ea_information.h"
#include "platform/nt/hostfs/tests/hostfs_fixture.h"

namespace zvtest {
namespace {

// The name brings its own leading backslash, because it is appended to the volume name unchanged.
std::u16string OnA(const char16_t* name) { return std::u16string(kVolumeA) + name; }

// Every entry of a directory query into name -> file id; the status of the query that ended it.
NTSTATUS ListAll(HANDLE dir, std::map<std::u16string, LONGLONG>* entries, const char16_t* pattern = nullptr,
                 ULONG bufferSize = 4096) {
  // Elements of eight bytes give the buffer the alignment that the 64-bit fields of the records
  // need. The division rounds down while the query is told the full bufferSize, so bufferSize has
  // to be a multiple of 8: 128 gives 16 elements.
  std::vector<std::uint64_t> buffer(bufferSize / 8);
  std::u16string patternText = pattern != nullptr ? pattern : u"";
  // Both lengths count bytes and leave out a terminator: "*.txt" is 5 units, so 10 bytes. The
  // string only points into patternText, which therefore has to live as long as the loop.
  UNICODE_STRING patternString{static_cast<USHORT>(patternText.size() * 2), static_cast<USHORT>(patternText.size() * 2),
                               patternText.data()};
  // Only the first query restarts the scan, so a handle that was listed before begins again at the
  // first entry; the later ones carry on from where the last buffer ended.
  for (bool restart = true;; restart = false) {
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, buffer.data(), bufferSize,
                                                 FileIdBothDirectoryInformation, FALSE,
                                                 pattern != nullptr ? &patternString : nullptr, restart);
    // This is the only way out of the loop. A complete listing ends with STATUS_NO_MORE_FILES, and
    // entries gathered before an error stay in the map.
    if (status != STATUS_SUCCESS) return status;
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
    for (ULONG at = 0;;) {
      // NextEntryOffset counts from the current record, not from the start of the buffer, and is 0
      // in the last one. FileNameLength is in bytes and the name has no terminator, hence the
      // halving for the string.
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + at);
      (*entries)[std::u16string(info->FileName, info->FileNameLength / 2)] = info->FileId.QuadPart;
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

TEST_F(HostFs, StatLxIsThePosixStatusOfTheFile) {
  WriteHostFile(*dirA / "f.txt", "hello");
  // An explicit chmod keeps the mode independent of the process umask. It comes before the stat
  // because it also moves the change time that is compared below.
  ASSERT_EQ(::chmod((*dirA / "f.txt").c_str(), 0640), 0);
  struct stat st {};
  ASSERT_EQ(::stat((*dirA / "f.txt").c_str(), &st), 0);
  HANDLE h = MustOpen(OnA(u"\\f.txt"), FILE_READ_ATTRIBUTES);
  FILE_STAT_LX_INFORMATION info{};
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwQueryInformationFile(h, &iosb, &info, sizeof(info), FileStatLxInformation), STATUS_SUCCESS);
  EXPECT_EQ(info.FileId.QuadPart, static_cast<LONGLONG>(st.st_ino));
  EXPECT_EQ(info.EndOfFile.QuadPart, 5);
  EXPECT_EQ(info.LastWriteTime.QuadPart, zv::FileTimeTicksOf(st.st_mtim));
  EXPECT_EQ(info.ChangeTime.QuadPart, zv::FileTimeTicksOf(st.st_ctim));
  // The whole mode is compared, file type bits included: a regular file with 0640 gives 0100640.
  EXPECT_EQ(info.LxMode, st.st_mode);
  EXPECT_EQ(info.LxUid, st.st_uid);
  EXPECT_EQ(info.LxGid, st.st_gid);
  EXPECT_EQ(info.NumberOfLinks, 1u);
  // A buffer one byte short is refused outright rather than filled in part.
  EXPECT_EQ(ZwQueryInformationFile(h, &iosb, &info, sizeof(info) - 1, FileStatLxInformation), STATUS_INFO_LENGTH_MISMATCH);
}

// The expected map comes from the host's own stat calls, and whole maps are compared, so an extra
// entry such as "." fails the test just as a missing name or a wrong id does.
TEST_F(HostFs, DirectoryQueryListsEntriesWithTheirIdsAcrossSmallBuffers) {
  ASSERT_EQ(::mkdir((*dirA / "d").c_str(), 0755), 0);
  std::map<std::u16string, LONGLONG> expected;
  for (const char* name : {"alpha.txt", "beta.bin", "gamma.txt", "sub"}) {
    const std::string path = *dirA / (std::string("d/") + name);
    if (std::string(name) == "sub") {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else {
      WriteHostFile(path, name);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    expected[zvnt::FromUtf8(name)] = static_cast<LONGLONG>(st.st_ino);
  }
  HANDLE dir = MustOpen(OnA(u"\\d"), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_OPEN,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
  // The name starts 104 bytes into a record, so "alpha.txt" with its 18 bytes ends at 122 and fits
  // in 128, while a second record cannot. Both sizes run on one handle, which also shows that a
  // restart works after a finished listing.
  for (ULONG bufferSize : {4096u, 128u}) {  // 128 bytes: one entry per query
    std::map<std::u16string, LONGLONG> listed;
    EXPECT_EQ(ListAll(dir, &listed, nullptr, bufferSize), STATUS_NO_MORE_FILES);
    EXPECT_EQ(listed, expected) << bufferSize;
  }
  // The handle has already been listed without a pattern, so the restarted scan has to take up the
  // new one.
  std::map<std::u16string, LONGLONG> texts;
  EXPECT_EQ(ListAll(dir, &texts, u"*.txt"), STATUS_NO_MORE_FILES);
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts.count(u"alpha.txt") && texts.count(u"gamma.txt"));
  // A pattern that matches nothing is told apart from a listing that has ended: the very first
  // query gives STATUS_NO_SUCH_FILE, not STATUS_NO_MORE_FILES.
  std::map<std::u16string, LONGLONG> none;
  EXPECT_EQ(ListAll(dir, &none, u"nothing?"), STATUS_NO_SUCH_FILE);

  HANDLE file = MustOpen(OnA(u"\\d\\alpha.txt"), GENERIC_READ);
  IO_STATUS_BLOCK iosb{};
  std::uint64_t buffer[32];
  EXPECT_EQ(ZwQueryDirectoryFile(file, nullptr, nullptr, nullptr, &iosb, buffer, sizeof(buffer),
                                 FileIdBothDirectoryInformation, FALSE, nullptr, TRUE),
            STATUS_INVALID_PARAMETER);
}

// Opens are bounded by the descriptors they hold: a folder open part-way through its listing holds one, as a
// folder open that was never read does.
TEST_F(HostFs, AFolderBeingListedHoldsOneDescriptor) {
  ASSERT_EQ(::mkdir((*dirA / "d").c_str(), 0755), 0);
  for (const char* name : {"one", "two", "three"}) WriteHostFile(*dirA / (std::string("d/") + name), name);
  // The iterator itself has a descriptor open while it counts. That adds the same to each count,
  // so comparing two counts is unaffected.
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  // With 16 folders open, a listing that kept a descriptor of its own would raise the count by 16.
  constexpr int kOpens = 16;
  std::vector<HANDLE> opens;
  for (int i = 0; i < kOpens; ++i) {
    opens.push_back(MustOpen(OnA(u"\\d"), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_OPEN,
                             FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT));
  }
  // The baseline is taken after the opens and before the first query, so only what the listings
  // add can make a difference.
  const auto opened = descriptors();
  for (HANDLE dir : opens) {
    std::uint64_t buffer[16];  // room for one entry: the listing stays part-way
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, buffer, sizeof(buffer),
                                   FileIdBothDirectoryInformation, TRUE, nullptr, TRUE),
              STATUS_SUCCESS);
  }
  EXPECT_EQ(descriptors(), opened);
  // ListAll restarts the scan, so all three names are expected here and not just the two that the
  // single-entry query left over.
  std::map<std::u16string, LONGLONG> rest;
  EXPECT_EQ(ListAll(opens.front(), &rest), STATUS_NO_MORE_FILES);
  EXPECT_EQ(rest.size(), 3u);
}

// A listing cut short by a read error is never reported whole: the query after the entries read says the error.
TEST_F(HostFs, AReadErrorPartWayThroughAListingIsReportedNotTakenForItsEnd) {
  ASSERT_EQ(::mkdir((*dirA / "d").c_str(), 0755), 0);
  for (const char* name : {"one", "two", "three"}) WriteHostFile(*dirA / (std::string("d/") + name), name);
  HANDLE dir = MustOpen(OnA(u"\\d"), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_OPEN,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
  // The 2 lets the first entry through and fails the reading of the second.
  ASSERT_EQ(zvnt::hostfs::InjectFault(kVolumeA, zvnt::hostfs::FaultOp::List, 2, STATUS_IO_DEVICE_ERROR, 0),
            STATUS_SUCCESS);
  // These 4096 bytes have room for all three entries, so only the fault can end the first query
  // after one.
  std::uint64_t buffer[512];
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, buffer, sizeof(buffer),
                                 FileIdBothDirectoryInformation, FALSE, nullptr, TRUE),
            STATUS_SUCCESS);
  EXPECT_EQ(reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer)->NextEntryOffset, 0u);  // one entry
  // Restart is FALSE so that this query continues the interrupted scan. The error held back by the
  // first query has to surface here, where STATUS_NO_MORE_FILES would pass one entry off as the
  // whole folder.
  EXPECT_EQ(ZwQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &iosb, buffer, sizeof(buffer),
                                 FileIdBothDirectoryInformation, FALSE, nullptr, FALSE),
            STATUS_IO_DEVICE_ERROR);
}

TEST_F(HostFs, LxAttributesGiveOwnerAndModeAtCreateAndLater) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  // The three attributes are appended to one buffer, which is handed to the create as a single
  // list.
  std::vector<BYTE> ea;
  zvnt::AppendUlongEa(ea, kLxUidEa, 4321);
  zvnt::AppendUlongEa(ea, kLxGidEa, 8765);
  zvnt::AppendUlongEa(ea, kLxModeEa, 0600);
  // The same attributes are applied to a file and to a directory, as the create options choose
  // which is made.
  struct Case {
    const char16_t* name;
    ULONG options;
  } cases[] = {{u"\\new.txt", FILE_NON_DIRECTORY_FILE}, {u"\\newdir", FILE_DIRECTORY_FILE}};
  for (const Case& c : cases) {
    std::u16string name = OnA(c.name);
    UNICODE_STRING nameString{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, &nameString, 0, nullptr, nullptr};
    HANDLE h = nullptr;
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(ZwCreateFile(&h, GENERIC_READ | SYNCHRONIZE, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_CREATE,
                           c.options | FILE_SYNCHRONOUS_IO_NONALERT, ea.data(), static_cast<ULONG>(ea.size())),
              STATUS_SUCCESS);
    ZwClose(h);
    struct stat st {};
    // Adding 1 skips the leading backslash, leaving a relative name to join to the host folder.
    const std::string path = *dirA / zvnt::ToUtf8(std::u16string(c.name + 1));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    // The mask drops the file type bits, which differ between the two cases, and keeps the
    // permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  std::vector<BYTE> change;
  zvnt::AppendUlongEa(change, kLxModeEa, 0644);
  IO_STATUS_BLOCK iosb{};
  // Changing attributes takes FILE_WRITE_EA on the handle. One opened only to read attributes is
  // refused, and the same buffer then succeeds through the second handle.
  HANDLE reader = MustOpen(OnA(u"\\new.txt"), FILE_READ_ATTRIBUTES);
  EXPECT_EQ(ZwSetEaFile(reader, &iosb, change.data(), static_cast<ULONG>(change.size())), STATUS_ACCESS_DENIED);
  HANDLE writer = MustOpen(OnA(u"\\new.txt"), FILE_WRITE_EA);
  EXPECT_EQ(ZwSetEaFile(writer, &iosb, change.data(), static_cast<ULONG>(change.size())), STATUS_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat((*dirA / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The change list named only the mode, so the owner set at create has to survive it.
  EXPECT_EQ(st.st_uid, 4321u);
}

TEST_F(HostFs, FullDirectoryCannotBeMarkedForDeleteAndFlushReachesTheDisk) {
  ASSERT_EQ(::mkdir((*dirA / "full").c_str(), 0755), 0);
  WriteHostFile(*dirA / "full/x", "x");
  // DELETE access is asked for so that the refusal below can only come from the folder's contents,
  // not from missing rights.
  HANDLE dir = MustOpen(OnA(u"\\full"), DELETE | SYNCHRONIZE, FILE_OPEN,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, FILE_SHARE_DELETE);
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(ZwSetInformationFile(dir, &iosb, &disposition, sizeof(disposition), FileDispositionInformation),
            STATUS_DIRECTORY_NOT_EMPTY);
  // A pending delete would be carried out when the handle closes, so the file inside is checked
  // only after this.
  CloseHandle(dir);
  EXPECT_TRUE(HostFileExists(*dirA / "full/x"));

  HANDLE file = MustOpen(OnA(u"\\full\\x"), GENERIC_WRITE);
  EXPECT_EQ(ZwFlushBuffersFile(file, &iosb), STATUS_SUCCESS);
}

}  // namespace
}  // namespace zvtest
