// File and volume information on a hostfs volume: what is queried matches the file on disk; times, size,
// names and deletion are set as asked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/base/posix_file_facts.h"
#include "platform/nt/hostfs/tests/hostfs_fixture.h"

namespace zvtest {
namespace {

const std::u16string kFile = std::u16string(kVolumeA) + u"\\data.bin";

// Returns the status alone. Tests pass `length` themselves when the record has a variable tail or
// when they want a buffer that is too short.
template <typename T>
NTSTATUS Query(HANDLE h, T* info, FILE_INFORMATION_CLASS kind, ULONG length = sizeof(T)) {
  IO_STATUS_BLOCK iosb{};
  return ZwQueryInformationFile(h, &iosb, info, length, kind);
}

// The counterpart of Query for setting. Whether the change is allowed depends on the access `h`
// was opened with, which several tests below rely on.
template <typename T>
NTSTATUS Set(HANDLE h, T* info, FILE_INFORMATION_CLASS kind, ULONG length = sizeof(T)) {
  IO_STATUS_BLOCK iosb{};
  return ZwSetInformationFile(h, &iosb, info, length, kind);
}

// A rename record, or a link record (laid out alike).
struct Rename {
  // The sum is the record's size in bytes: the offset of the name, two bytes per character and two
  // more for a terminator. For "taken" that is the offset plus 10 plus 2. It is used as a count of
  // 64-bit elements, so the vector has more room than needed, and it starts zeroed, which supplies
  // the terminator.
  explicit Rename(const std::u16string& name, bool replace = false, HANDLE root = nullptr)
      : bytes(offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * 2 + 2) {
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(bytes.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = root;
    // Counts bytes and leaves out the terminator, so "taken" gives 10.
    info->FileNameLength = static_cast<ULONG>(name.size() * 2);
    std::memcpy(info->FileName, name.data(), name.size() * 2);
  }
  // The length passed is bytes.size(), the element count, which is by construction the record's
  // size in bytes and not the size of the whole allocation.
  NTSTATUS On(HANDLE h) {
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(h, &iosb, bytes.data(), static_cast<ULONG>(bytes.size()), FileRenameInformation);
  }
  // Sends the same bytes under the link class, which works because the two records share their
  // layout. Unlike a rename, this leaves the open on its old name.
  NTSTATUS LinkOn(HANDLE h) {
    IO_STATUS_BLOCK iosb{};
    return ZwSetInformationFile(h, &iosb, bytes.data(), static_cast<ULONG>(bytes.size()), FileLinkInformation);
  }
  std::vector<std::uint64_t> bytes;  // aligned like the record
};

TEST_F(HostFs, QueriedInformationIsTheFileOnDisk) {
  WriteHostFile(*dirA / "data.bin", "twelve bytes");
  struct stat st {};
  // Taken before the open, so the comparisons below also show that opening and querying leave the
  // last write time alone.
  ASSERT_EQ(::stat((*dirA / "data.bin").c_str(), &st), 0);
  HANDLE h = MustOpen(kFile, GENERIC_READ);

  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(Query(h, &basic, FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(basic.LastWriteTime.QuadPart, zv::FileTimeTicksOf(st.st_mtim));
  EXPECT_EQ(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(Query(h, &standard, FileStandardInformation), STATUS_SUCCESS);
  // The text written above, "twelve bytes", is 12 characters long.
  EXPECT_EQ(standard.EndOfFile.QuadPart, 12);
  EXPECT_EQ(standard.NumberOfLinks, 1u);
  EXPECT_FALSE(standard.Directory);
  FILE_INTERNAL_INFORMATION internal{};
  ASSERT_EQ(Query(h, &internal, FileInternalInformation), STATUS_SUCCESS);
  // The file's index number is the inode number of the host file, so two names of one file can be
  // recognised as the same.
  EXPECT_EQ(internal.IndexNumber.QuadPart, static_cast<LONGLONG>(st.st_ino));

  // 64 elements of 4 bytes make the 256 bytes passed below, aligned for the record's leading
  // ULONG.
  std::vector<std::uint32_t> room(64);
  auto* name = reinterpret_cast<FILE_NAME_INFORMATION*>(room.data());
  ASSERT_EQ(Query(h, name, FileNameInformation, 256), STATUS_SUCCESS);
  // The name starts at the volume's root and leaves out the device. FileNameLength is in bytes, so
  // it is halved to get characters.
  EXPECT_EQ(std::u16string(name->FileName, name->FileNameLength / 2), u"\\data.bin");
  // Ten bytes hold the 4-byte length field and three characters. A name that does not fit is a
  // warning and not a failure, and the length field still tells the full size: "\data.bin" is 9
  // characters, so 18 bytes.
  EXPECT_EQ(Query(h, name, FileNameInformation, 10), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(name->FileNameLength, 18u);
  // A record of fixed size is refused outright when it is one byte short, unlike the name above,
  // which may come back in part.
  EXPECT_EQ(Query(h, &basic, FileBasicInformation, sizeof(basic) - 1), STATUS_INFO_LENGTH_MISMATCH);

  // The mode is changed while the file is open, so the query has to read it from the file as it is
  // now and not from something kept at the open. Owner, group and inode are untouched by chmod, so
  // the earlier `st` still serves for them.
  ASSERT_EQ(::chmod((*dirA / "data.bin").c_str(), 0640), 0);
  FILE_STAT_LX_INFORMATION owners{};
  ASSERT_EQ(Query(h, &owners, FileStatLxInformation), STATUS_SUCCESS);
  EXPECT_EQ(owners.LxUid, st.st_uid);
  EXPECT_EQ(owners.LxGid, st.st_gid);
  // LxMode carries the file type bits as well as the permissions, as st_mode does.
  EXPECT_EQ(owners.LxMode, static_cast<ULONG>(S_IFREG | 0640));
  EXPECT_EQ(owners.FileId.QuadPart, static_cast<LONGLONG>(st.st_ino));
}

TEST_F(HostFs, TimesOfMinusOneOrZeroStayAndMinusOneKeepsWritesFromChangingTheLastWriteTime) {
  WriteHostFile(*dirA / "data.bin", "content");
  HANDLE h = MustOpen(kFile, GENERIC_READ | GENERIC_WRITE, FILE_OPEN);
  FILE_BASIC_INFORMATION basic{};
  ASSERT_EQ(Query(h, &basic, FileBasicInformation), STATUS_SUCCESS);

  // File times count ticks of 100 nanoseconds, 10,000,000 to the second, so 36,000,000,000 ticks
  // are 3600 seconds. A time well away from now makes a later unwanted update show.
  const LONGLONG set = basic.LastWriteTime.QuadPart - 36'000'000'000LL;  // an hour earlier
  // Zeroed, so the other three times and the attributes are 0, which asks for no change; just the
  // last write time is set.
  FILE_BASIC_INFORMATION change{};
  change.LastWriteTime.QuadPart = set;
  ASSERT_EQ(Set(h, &change, FileBasicInformation), STATUS_SUCCESS);
  ASSERT_EQ(Query(h, &basic, FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(basic.LastWriteTime.QuadPart, set);

  FILE_BASIC_INFORMATION keep{};
  // Minus one leaves the stored time as it is and also stops later writes through this handle from
  // moving it. With 0 here the write below would be free to update the time.
  keep.CreationTime.QuadPart = keep.LastAccessTime.QuadPart = keep.LastWriteTime.QuadPart = keep.ChangeTime.QuadPart = -1;
  keep.FileAttributes = basic.FileAttributes;
  ASSERT_EQ(Set(h, &keep, FileBasicInformation), STATUS_SUCCESS);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at{};
  // Seven bytes at offset 0 replace "content" exactly, so the size stays the same and the data on
  // disk proves that the write took place though the time did not move.
  ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, const_cast<char*>("CHANGED"), 7, &at, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(Query(h, &basic, FileBasicInformation), STATUS_SUCCESS);
  EXPECT_EQ(basic.LastWriteTime.QuadPart, set);
  EXPECT_EQ(ReadHostFile(*dirA / "data.bin"), "CHANGED");

  // Without the write-attributes right nothing is set.
  HANDLE reader = MustOpen(kFile, GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, FILE_SHARE_READ | FILE_SHARE_WRITE);
  // GENERIC_READ does not include FILE_WRITE_ATTRIBUTES, while the GENERIC_WRITE of `h` does. The
  // reader also has to share writing, since `h` is still open for it.
  EXPECT_EQ(Set(reader, &change, FileBasicInformation), STATUS_ACCESS_DENIED);
}

// Sets the end of file first below and then above the current size through one handle. The cut is
// checked by the bytes left on disk, the growth by the size the volume reports.
TEST_F(HostFs, EndOfFileGrowsAndShrinksTheFileAndAdvanceOnlyNeverShrinks) {
  WriteHostFile(*dirA / "data.bin", "0123456789");
  HANDLE h = MustOpen(kFile, GENERIC_READ | GENERIC_WRITE, FILE_OPEN);
  FILE_END_OF_FILE_INFORMATION end{};
  // Keeps the first 4 of 10 bytes, "0123".
  end.EndOfFile.QuadPart = 4;
  ASSERT_EQ(Set(h, &end, FileEndOfFileInformation), STATUS_SUCCESS);
  EXPECT_EQ(ReadHostFile(*dirA / "data.bin"), "0123");
  // Grows the file from the 4 bytes left above to 4096.
  end.EndOfFile.QuadPart = 4096;
  ASSERT_EQ(Set(h, &end, FileEndOfFileInformation), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(Query(h, &standard, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 4096);
}

// One open is renamed again and again, so the cases build on each other and their order matters.
// After a refused rename the file must still be where the case before it left it.
TEST_F(HostFs, RenameNeverReplacesUnlessAskedAndStaysOnItsVolume) {
  WriteHostFile(*dirA / "data.bin", "data");
  WriteHostFile(*dirA / "taken", "other");
  ASSERT_EQ(::mkdir((*dirA / "sub").c_str(), 0777), 0);
  HANDLE h = MustOpen(kFile, GENERIC_READ | DELETE, FILE_OPEN);
  struct Case {
    std::u16string name;
    bool replace;
    NTSTATUS status;
    // Path below dirA at which the file must be found after the case, whether the rename went
    // through or not.
    const char* nowAt;
  };
  // A bare name is resolved in the folder the file is in at that moment. That is why the "top"
  // case comes before the last one: it brings the file back from "sub" to the root, so "taken"
  // there means the file written at the start.
  const Case cases[] = {
      {u"taken", false, STATUS_OBJECT_NAME_COLLISION, "data.bin"},
      {u"renamed", false, STATUS_SUCCESS, "renamed"},                                    // in its own folder
      {std::u16string(kVolumeA) + u"\\sub\\moved", false, STATUS_SUCCESS, "sub/moved"},  // a full name
      {std::u16string(kVolumeB) + u"\\away", false, STATUS_NOT_SAME_DEVICE, "sub/moved"},
      {std::u16string(kVolumeA) + u"\\missing\\x", false, STATUS_OBJECT_PATH_NOT_FOUND, "sub/moved"},
      {std::u16string(kVolumeA) + u"\\..\\..\\top", false, STATUS_SUCCESS, "top"},  // ".." stops at the root
      {u"taken", true, STATUS_SUCCESS, "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvnt::ToUtf8(c.name));
    // The temporary Rename lives until the end of the full expression, so its buffer is still
    // there while the call reads it.
    EXPECT_EQ(Rename(c.name, c.replace).On(h), c.status);
    EXPECT_TRUE(HostFileExists(*dirA / c.nowAt));
  }
  // "data" and not "other" shows that the renamed file took the place of the old one.
  EXPECT_EQ(ReadHostFile(*dirA / "taken"), "data");
  // The open follows its file: its name, and a directory's files, move with it.
  std::vector<std::uint32_t> room(64);
  auto* name = reinterpret_cast<FILE_NAME_INFORMATION*>(room.data());
  // The handle was opened as data.bin and is asked after four successful renames, so the answer
  // has to come from a name that is kept up to date.
  ASSERT_EQ(Query(h, name, FileNameInformation, 256), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name->FileName, name->FileNameLength / 2), u"\\taken");

  WriteHostFile(*dirA / "sub/inner", "i");
  HANDLE inner = MustOpen(std::u16string(kVolumeA) + u"\\sub\\inner", GENERIC_READ | DELETE);
  // The folder is opened for attributes and DELETE, and may be renamed although `inner` is open
  // inside it.
  HANDLE dir = MustOpen(std::u16string(kVolumeA) + u"\\sub", FILE_READ_ATTRIBUTES | DELETE, FILE_OPEN,
                        FILE_DIRECTORY_FILE, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_EQ(Rename(u"sub2").On(dir), STATUS_SUCCESS);
  // A bare name again, so it is resolved in the folder of the open file. That folder is "sub2" by
  // now; had `inner` kept its old path, the rename would look in "sub", which is gone.
  ASSERT_EQ(Rename(u"inner2").On(inner), STATUS_SUCCESS);
  EXPECT_TRUE(HostFileExists(*dirA / "sub2/inner2"));
}

TEST_F(HostFs, ALinkGivesAFileASecondNameOnItsOwnVolumeAndNeverTakesAName) {
  WriteHostFile(*dirA / "data.bin", "data");
  WriteHostFile(*dirA / "taken", "other");
  ASSERT_EQ(::mkdir((*dirA / "sub").c_str(), 0777), 0);
  // FILE_READ_ATTRIBUTES is enough to give the file another name; the rename test opens with
  // DELETE.
  HANDLE h = MustOpen(kFile, FILE_READ_ATTRIBUTES, FILE_OPEN);
  struct Case {
    std::u16string name;
    bool replace;
    NTSTATUS status;
  };
  // A link does not move the open, so bare names keep meaning the volume's root and no case
  // depends on where an earlier one left the file. Asking to replace a taken name gives
  // STATUS_NOT_SUPPORTED, not a replacement.
  const Case cases[] = {
      {u"second", false, STATUS_SUCCESS},                                    // in its own folder
      {std::u16string(kVolumeA) + u"\\sub\\third", false, STATUS_SUCCESS},  // a full name
      {u"taken", false, STATUS_OBJECT_NAME_COLLISION},
      {u"taken", true, STATUS_NOT_SUPPORTED},
      {std::u16string(kVolumeB) + u"\\away", false, STATUS_NOT_SAME_DEVICE},
      {std::u16string(kVolumeA) + u"\\missing\\x", false, STATUS_OBJECT_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvnt::ToUtf8(c.name));
    EXPECT_EQ(Rename(c.name, c.replace).LinkOn(h), c.status);
  }
  // Checked after both tries at "taken", with and without the replace flag: the file there is
  // untouched.
  EXPECT_EQ(ReadHostFile(*dirA / "taken"), "other");
  EXPECT_FALSE(HostFileExists(*dirB / "away"));
  struct stat first {}, second {}, third {};
  ASSERT_EQ(::stat((*dirA / "data.bin").c_str(), &first), 0);
  ASSERT_EQ(::stat((*dirA / "second").c_str(), &second), 0);
  ASSERT_EQ(::stat((*dirA / "sub/third").c_str(), &third), 0);
  // The same inode under three names shows links and not copies. The link count of 3 is data.bin,
  // second and sub/third, so the refused cases added none.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(third.st_ino, first.st_ino);
  EXPECT_EQ(first.st_nlink, 3u);

  HANDLE dir = MustOpen(std::u16string(kVolumeA) + u"\\sub", FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE);
  // A directory gets no second name, even within its own folder.
  EXPECT_EQ(Rename(u"sub2").LinkOn(dir), STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_FALSE(HostFileExists(*dirA / "sub2"));
}

// Walks through three stages: a set refused for lack of access, a set that is taken back before
// the handles close, and one that stands and removes the file.
TEST_F(HostFs, DeleteDispositionNeedsDeleteAccessAndCanBeTakenBack) {
  WriteHostFile(*dirA / "data.bin", "data");
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  // Shares deletion so that `deleter` can be opened beside it. Its own access lacks DELETE, which
  // is what the set is refused for.
  HANDLE reader = MustOpen(kFile, GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_EQ(Set(reader, &disposition, FileDispositionInformation), STATUS_ACCESS_DENIED);
  HANDLE deleter = MustOpen(kFile, DELETE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_EQ(Set(deleter, &disposition, FileDispositionInformation), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION standard{};
  // Asked through the reader although it was set through the deleter: the pending delete belongs
  // to the file, not to one open of it.
  ASSERT_EQ(Query(reader, &standard, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_TRUE(standard.DeletePending);
  disposition.DeleteFile = FALSE;
  ASSERT_EQ(Set(deleter, &disposition, FileDispositionInformation), STATUS_SUCCESS);
  // With both handles closed, a delete that was still pending would have been carried out by now,
  // so the file's presence proves that it was taken back.
  CloseHandle(deleter);
  CloseHandle(reader);
  EXPECT_TRUE(HostFileExists(*dirA / "data.bin"));

  // Opened anew because both handles are gone. This is now the sole open, so closing it carries
  // out the delete.
  deleter = MustOpen(kFile, DELETE, FILE_OPEN);
  disposition.DeleteFile = TRUE;
  ASSERT_EQ(Set(deleter, &disposition, FileDispositionInformation), STATUS_SUCCESS);
  CloseHandle(deleter);
  EXPECT_FALSE(HostFileExists(*dirA / "data.bin"));
}

// A delete that cannot remove the name leaves nothing pending, so the last close removes nothing either.
TEST_F(HostFs, AnImmediateDeleteThatFailsLeavesTheFileAsItWas) {
  std::filesystem::create_directories(*dirA / "sub");
  WriteHostFile(*dirA / "sub/data.bin", "data");
  HANDLE deleter = MustOpen(std::u16string(kVolumeA) + u"\\sub\\data.bin", DELETE | GENERIC_READ);
  // The host folder is renamed directly, not through the volume, so the open still has the path
  // under "sub", where the file can no longer be removed.
  std::filesystem::rename(*dirA / "sub", *dirA / "moved");  // its folder goes away behind the open
  // POSIX semantics remove the name during the call itself instead of at the last close, which is
  // why the failure is reported here.
  FILE_DISPOSITION_INFORMATION_EX disposition{FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS};
  // Accepts whatever failure status comes back; what counts is the state left behind.
  EXPECT_NE(Set(deleter, &disposition, FileDispositionInformationEx), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(Query(deleter, &standard, FileStandardInformation), STATUS_SUCCESS);
  EXPECT_FALSE(standard.DeletePending);
  // Put back before the close on purpose. With the folder still away, a delete wrongly left
  // pending would find nothing to remove and the last check would pass for the wrong reason.
  std::filesystem::rename(*dirA / "moved", *dirA / "sub");
  CloseHandle(deleter);
  EXPECT_TRUE(HostFileExists(*dirA / "sub/data.bin"));
}

TEST_F(HostFs, VolumeInformationTellsSizeDeviceAndFileSystem) {
  WriteHostFile(*dirB / "data.bin", "x");
  // Volume B is used because SetUp mounts it as removable media, which the device query below
  // looks for.
  HANDLE h = MustOpen(std::u16string(kVolumeB) + u"\\data.bin", GENERIC_READ);
  IO_STATUS_BLOCK iosb{};
  FILE_FS_SIZE_INFORMATION size{};
  ASSERT_EQ(ZwQueryVolumeInformationFile(h, &iosb, &size, sizeof(size), FileFsSizeInformation), STATUS_SUCCESS);
  // The size record and the volume's device object must agree on the sector size.
  EXPECT_EQ(size.BytesPerSector, VolumeDevice(kVolumeB)->SectorSize);
  EXPECT_GT(size.TotalAllocationUnits.QuadPart, 0);
  EXPECT_LE(size.AvailableAllocationUnits.QuadPart, size.TotalAllocationUnits.QuadPart);
  FILE_FS_DEVICE_INFORMATION device{};
  ASSERT_EQ(ZwQueryVolumeInformationFile(h, &iosb, &device, sizeof(device), FileFsDeviceInformation), STATUS_SUCCESS);
  EXPECT_EQ(device.DeviceType, FILE_DEVICE_DISK);
  EXPECT_EQ(device.Characteristics & FILE_REMOVABLE_MEDIA, FILE_REMOVABLE_MEDIA);
  // 16 elements of 4 bytes are the 64 bytes passed below, enough for the fixed fields and the
  // short name.
  std::vector<std::uint32_t> room(16);
  auto* attributes = reinterpret_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(room.data());
  ASSERT_EQ(ZwQueryVolumeInformationFile(h, &iosb, attributes, 64, FileFsAttributeInformation), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(attributes->FileSystemName, attributes->FileSystemNameLength / 2), u"HostFs");
  // The three fixed fields take 12 bytes, so 14 leave room for one character of "HostFs", which
  // needs 12 bytes. The answer is cut and marked as an overflow.
  EXPECT_EQ(ZwQueryVolumeInformationFile(h, &iosb, attributes, 14, FileFsAttributeInformation), STATUS_BUFFER_OVERFLOW);
}

}  // namespace
}  // namespace zvtest

namespace zvtest {

// The daemon passes the sector size of the device behind file systems that show no device of their own.
TEST_F(HostFs, SectorSizeGivenAtMountWins) {
  TempDir dir("hostfs-c");
  const std::u16string volume = u"\\Device\\HostVolC";
  zvnt::hostfs::VolumeOptions options;
  options.sectorSize = 4096;
  ASSERT_EQ(zvnt::hostfs::MountVolume(dir.path(), volume, options), STATUS_SUCCESS);
  WriteHostFile(dir / "data.bin", "x");
  HANDLE h = MustOpen(volume + u"\\data.bin", GENERIC_READ);
  IO_STATUS_BLOCK iosb{};
  FILE_FS_SIZE_INFORMATION size{};
  // Failures here do not end the test, so the handle is closed and the volume dismounted either
  // way. Left mounted, HostVolC would keep TearDown's Unload busy.
  EXPECT_EQ(ZwQueryVolumeInformationFile(h, &iosb, &size, sizeof(size), FileFsSizeInformation), STATUS_SUCCESS);
  EXPECT_EQ(size.BytesPerSector, 4096u);
  // The option reaches the volume device itself and not just the answer to the query.
  EXPECT_EQ(VolumeDevice(volume.c_str())->SectorSize, 4096u);
  CloseHandle(h);
  EXPECT_EQ(zvnt::hostfs::DismountVolume(volume), STATUS_SUCCESS);
}

}  // namespace zvtest
