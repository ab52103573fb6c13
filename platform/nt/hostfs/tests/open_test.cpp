// Opens on a hostfs volume: dispositions, share access, names that try to leave the volume, directories,
// device hints and deletes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nt/hostfs/tests/hostfs_fixture.h"
#include "platform/nt/io_manager.h"

namespace zvtest {
namespace {

const std::u16string kFile = std::u16string(kVolumeA) + u"\\data.bin";

// Runs the six dispositions against a file that is there and one that is not. Each case starts by
// removing the file and writes it anew if wanted, so the cases do not depend on one another.
TEST_F(HostFs, DispositionsCreateOpenAndReplaceAsAsked) {
  struct Case {
    ULONG disposition;
    bool exists;
    NTSTATUS status;
    // Compared for successful opens only; the 0 in the refused rows is a filler.
    ULONG_PTR information;
    const char* contentAfter;  // nullptr: no file
  };
  // The access is GENERIC_READ throughout, so when "old" becomes empty it is the disposition that
  // cut the file and not a write. Overwrite needs a file to be there, while overwrite-if and
  // supersede make one, and then report it as created.
  const Case cases[] = {
      {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, nullptr},
      {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "old"},
      {FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, "old"},
      {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, nullptr},
      {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
      {FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
      {FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, ""},
      {FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    ::unlink((*dirA / "data.bin").c_str());
    if (c.exists) WriteHostFile(*dirA / "data.bin", "old");
    OpenResult r = Open(kFile, GENERIC_READ, FILE_SHARE_READ, c.disposition);
    EXPECT_EQ(r.status, c.status);
    if (NT_SUCCESS(r.status)) {
      EXPECT_EQ(r.information, c.information);
      // Closed before the next case removes and rewrites the file, so no share access or open
      // state is carried over.
      CloseHandle(r.handle);
    }
    // Checks the disk even when the open was refused, so a failed open that still made or emptied
    // the file is caught.
    ASSERT_EQ(HostFileExists(*dirA / "data.bin"), c.contentAfter != nullptr);
    if (c.contentAfter != nullptr) {
      EXPECT_EQ(ReadHostFile(*dirA / "data.bin"), c.contentAfter);
    }
  }
  // FILE_OPEN_IF makes a missing file but not a missing folder, and the status tells the two
  // apart.
  EXPECT_EQ(Open(std::u16string(kVolumeA) + u"\\no\\data.bin", GENERIC_READ, 0, FILE_OPEN_IF).status,
            STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(HostFs, ShareAccessFollowsTheRulesOfEveryOpenOfTheFile) {
  WriteHostFile(*dirA / "data.bin", "x");
  struct Case {
    ACCESS_MASK firstAccess;
    ULONG firstShare;
    ACCESS_MASK secondAccess;
    ULONG secondShare;
    NTSTATUS status;
  };
  // Two checks have to pass: the second open's access against what the first shares, and the first
  // open's access against what the second shares. In the fourth row the reader is allowed by the
  // writer's FILE_SHARE_READ but does not itself share writing, so it is refused; the fifth row
  // adds that and succeeds.
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, STATUS_SHARING_VIOLATION},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},  // 2nd won't share write
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, STATUS_SUCCESS},
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, STATUS_SUCCESS},
      {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, STATUS_SUCCESS},  // attributes only: never a conflict
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess
                                    << "/" << c.secondShare);
    // Has to succeed in every case, which also shows that the pair before it left no share access
    // behind.
    OpenResult first = Open(kFile, c.firstAccess, c.firstShare);
    ASSERT_EQ(first.status, STATUS_SUCCESS);
    OpenResult second = Open(kFile, c.secondAccess, c.secondShare);
    EXPECT_EQ(second.status, c.status);
    if (NT_SUCCESS(second.status)) CloseHandle(second.handle);
    CloseHandle(first.handle);
  }
  // Closing the handle ends its share access; an open that ignores share access is let in.
  OpenResult exclusive = Open(kFile, GENERIC_READ, 0);
  // The exclusive open would refuse this reader but for the flag. Its handle is left to TearDown;
  // it reads and shares reading, so it does not stand in the way of the last open below.
  EXPECT_EQ(Open(kFile, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, IO_IGNORE_SHARE_ACCESS_CHECK).status,
            STATUS_SUCCESS);
  CloseHandle(exclusive.handle);
  // The same request without the flag succeeds once the exclusive handle is closed.
  EXPECT_EQ(Open(kFile, GENERIC_READ, FILE_SHARE_READ).status, STATUS_SUCCESS);
}

TEST_F(HostFs, NamesStayInsideTheVolume) {
  WriteHostFile(*dirA / "inside.txt", "in");
  WriteHostFile(*dirB / "other.txt", "b");
  // An absolute link out of the volume, next to a relative one that stays inside, so both ways of
  // treating links are covered.
  ASSERT_EQ(::symlink(dirB->path().c_str(), (*dirA / "out").c_str()), 0);
  ASSERT_EQ(::symlink("inside.txt", (*dirA / "alias").c_str()), 0);
  // The last part of dirB's path, used below to try to reach that folder by going up from volume
  // A.
  const std::string otherFolder = dirB->path().substr(dirB->path().rfind('/') + 1);
  struct Case {
    std::u16string name;
    NTSTATUS status;
  };
  // As ".." stops at the root, the third name is looked up as a folder inside volume A, where
  // there is none, hence a missing path and not an opened file. The second name passes through
  // "sub", which does not exist either, because the text is resolved first.
  const Case cases[] = {
      {u"\\..\\..\\inside.txt", STATUS_SUCCESS},  // ".." stops at the root
      {u"\\sub\\..\\..\\inside.txt", STATUS_SUCCESS},
      {u"\\..\\" + zvnt::FromUtf8(otherFolder) + u"\\other.txt", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\out\\other.txt", STATUS_ACCESS_DENIED},  // a link that leads out is refused
      {u"\\alias", STATUS_SUCCESS},                 // one that stays inside is followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zvnt::ToUtf8(c.name));
    OpenResult r = Open(std::u16string(kVolumeA) + c.name, GENERIC_READ);
    EXPECT_EQ(r.status, c.status);
    if (NT_SUCCESS(r.status)) CloseHandle(r.handle);
  }
  // Nothing is made outside either.
  EXPECT_FALSE(NT_SUCCESS(Open(std::u16string(kVolumeA) + u"\\out\\made.txt", GENERIC_WRITE, 0, FILE_CREATE).status));
  // Looks in the other folder itself, since a refused create might still have left a file there.
  EXPECT_FALSE(HostFileExists(*dirB / "made.txt"));
}

// Tries a link to a file and a link to a folder, with the flag that asks for the link itself and
// then without it. A link in the middle of a path counts as well, not just one at its end.
TEST_F(HostFs, AnOpenOfALinkItselfFollowsNoLinkAndGivesNoData) {
  ASSERT_EQ(::mkdir((*dirA / "dir").c_str(), 0777), 0);
  WriteHostFile(*dirA / "dir/inside.txt", "in");
  ASSERT_EQ(::symlink("dir/inside.txt", (*dirA / "alias").c_str()), 0);
  ASSERT_EQ(::symlink("dir", (*dirA / "folder").c_str()), 0);
  const std::u16string volume(kVolumeA);
  constexpr ULONG kItself = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  struct Case {
    std::u16string name;
    ACCESS_MASK access;
    ULONG disposition;
    ULONG options;
    NTSTATUS status;
  };
  // With the flag, the link can be opened for attributes but not for data, and not with a
  // disposition that would change it. It does not count as a directory, and a path through
  // "folder" is refused too. The last two rows use the same names without the flag and succeed, so
  // the flag is what makes the difference.
  const Case cases[] = {
      {u"\\alias", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself, STATUS_SUCCESS},
      {u"\\alias", GENERIC_READ, FILE_OPEN, kItself, STATUS_ACCESS_DENIED},
      {u"\\alias", GENERIC_WRITE, FILE_OPEN_IF, kItself, STATUS_ACCESS_DENIED},
      {u"\\alias", FILE_READ_ATTRIBUTES, FILE_OVERWRITE, kItself, STATUS_ACCESS_DENIED},
      {u"\\alias", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself | FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
      {u"\\folder\\inside.txt", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself, STATUS_ACCESS_DENIED},
      {u"\\folder\\made.txt", GENERIC_WRITE, FILE_CREATE, kItself, STATUS_ACCESS_DENIED},
      {u"\\folder\\sub", FILE_READ_ATTRIBUTES, FILE_CREATE, kItself | FILE_DIRECTORY_FILE, STATUS_OBJECT_PATH_NOT_FOUND},
      // Opens that do not ask for the link itself follow links inside the volume as before.
      {u"\\alias", GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, STATUS_SUCCESS},
      {u"\\folder\\inside.txt", GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // The options are part of the trace because the same name occurs in several rows.
    SCOPED_TRACE(zvnt::ToUtf8(c.name) + " options " + std::to_string(c.options));
    OpenResult r = Open(volume + c.name, c.access, FILE_SHARE_READ, c.disposition, c.options);
    EXPECT_EQ(r.status, c.status);
    if (NT_SUCCESS(r.status)) CloseHandle(r.handle);
  }
  // The two create rows went through "folder", so a followed link would have left something in
  // "dir".
  EXPECT_FALSE(HostFileExists(*dirA / "dir/made.txt"));
  EXPECT_FALSE(HostFileExists(*dirA / "dir/sub"));
  // The overwrite row would have emptied this file had it followed "alias".
  EXPECT_EQ(ReadHostFile(*dirA / "dir/inside.txt"), "in");

  // The link itself: its own status and its target as it holds it.
  HANDLE link = MustOpen(volume + u"\\alias", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself);
  IO_STATUS_BLOCK iosb{};
  FILE_STAT_LX_INFORMATION info{};
  ASSERT_EQ(ZwQueryInformationFile(link, &iosb, &info, sizeof(info), FileStatLxInformation), STATUS_SUCCESS);
  EXPECT_TRUE(S_ISLNK(info.LxMode));
  // A link's size is the length of its target: "dir/inside.txt" has 14 characters.
  EXPECT_EQ(info.EndOfFile.QuadPart, 14);
  // 64 elements of 8 bytes make the 512 bytes passed below.
  std::vector<std::uint64_t> buffer(64);
  ASSERT_EQ(zvnt::FsControlFile(link, &iosb, FSCTL_GET_REPARSE_POINT, buffer.data(), 512), STATUS_SUCCESS);
  const auto* target = reinterpret_cast<const LX_SYMLINK_REPARSE_BUFFER*>(buffer.data());
  EXPECT_EQ(target->ReparseTag, IO_REPARSE_TAG_LX_SYMLINK);
  // The data length covers the 4-byte version and the 14 bytes of target, but not the tag and
  // length fields in front.
  EXPECT_EQ(target->ReparseDataLength, 4 + 14);
  // The target has no terminator, so its length comes from the bytes returned: 26 less the 12 in
  // front of the target is 14.
  EXPECT_EQ(std::string(target->Target, iosb.Information - offsetof(LX_SYMLINK_REPARSE_BUFFER, Target)),
            "dir/inside.txt");
  // The whole record needs 26 bytes. With 20 the call fails, so a target that has been cut short
  // is not taken for the real one.
  EXPECT_EQ(zvnt::FsControlFile(link, &iosb, FSCTL_GET_REPARSE_POINT, buffer.data(), 20), STATUS_BUFFER_TOO_SMALL);
  // On an ordinary file the flag changes nothing: the open succeeds, but there is no link to read.
  HANDLE file = MustOpen(volume + u"\\dir\\inside.txt", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself);
  EXPECT_EQ(zvnt::FsControlFile(file, &iosb, FSCTL_GET_REPARSE_POINT, buffer.data(), 512),
            STATUS_NOT_A_REPARSE_POINT);
}

// FSCTL_SET_REPARSE_POINT with a symbolic link's buffer of `target` (tag and version as given).
NTSTATUS SetLinkTarget(HANDLE h, const std::string& target, ULONG tag = IO_REPARSE_TAG_LX_SYMLINK) {
  constexpr ULONG kHeader = offsetof(LX_SYMLINK_REPARSE_BUFFER, Target);
  // The header is 12 bytes, so the target "x" gives a length of 13.
  const ULONG length = kHeader + static_cast<ULONG>(target.size());
  // Rounds up to whole 8-byte elements to keep the record aligned: 13 bytes need (13 + 7) / 8 = 2
  // elements. The call below still gets the exact 13.
  std::vector<std::uint64_t> buffer((length + 7) / 8);
  auto* link = reinterpret_cast<LX_SYMLINK_REPARSE_BUFFER*>(buffer.data());
  link->ReparseTag = tag;
  // Leaves out the first 8 bytes, the tag and length fields. For "x" that is 13 - 8 = 5, the
  // 4-byte version and one byte of target.
  link->ReparseDataLength = static_cast<USHORT>(length - 8);
  link->Version = LX_SYMLINK_VERSION;
  std::memcpy(link->Target, target.data(), target.size());
  IO_STATUS_BLOCK iosb{};
  // The zero is the room for output, and the last argument is the size of the input held in the
  // same buffer.
  return zvnt::FsControlFile(h, &iosb, FSCTL_SET_REPARSE_POINT, buffer.data(), 0, length);
}

TEST_F(HostFs, ANewEmptyFileBecomesASymbolicLinkThatHoldsItsTargetUnchanged) {
  const std::u16string volume(kVolumeA);
  constexpr ULONG kItself = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE;
  constexpr ACCESS_MASK kAttributes = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ASSERT_EQ(::mkdir((*dirA / "dir").c_str(), 0777), 0);
  HANDLE made = MustOpen(volume + u"\\dir\\alias", kAttributes, FILE_CREATE, kItself);
  // Gives the file owners of its own, so that the check below can tell whether the link took them
  // over. Changing the owner to another user normally needs root.
  ASSERT_EQ(::chown((*dirA / "dir/alias").c_str(), 1234, 5678), 0);
  // The doubled slash and the "./" would vanish if the target were tidied up, so they show that it
  // is stored byte for byte.
  const std::string target = "../no//such/./file";  // a link may lead nowhere yet
  ASSERT_EQ(SetLinkTarget(made, target), STATUS_SUCCESS);

  struct stat st {};
  // Looks at the link itself; stat would follow it to a target that does not exist and fail.
  ASSERT_EQ(::lstat((*dirA / "dir/alias").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  char text[64] = {};
  // readlink adds no terminator. The array is zeroed and holds 64 bytes against the 18 of the
  // target, so it can be read as a string below.
  ASSERT_EQ(::readlink((*dirA / "dir/alias").c_str(), text, sizeof(text)), static_cast<ssize_t>(target.size()));
  EXPECT_EQ(std::string(text), target);
  // The open now holds the link itself, and so does a later open of the name.
  IO_STATUS_BLOCK iosb{};
  FILE_STAT_LX_INFORMATION info{};
  ASSERT_EQ(ZwQueryInformationFile(made, &iosb, &info, sizeof(info), FileStatLxInformation), STATUS_SUCCESS);
  EXPECT_TRUE(S_ISLNK(info.LxMode));
  // `made` was opened on the ordinary file. Reporting the inode that lstat found for the link
  // shows that this open was moved over to it.
  EXPECT_EQ(static_cast<ino_t>(info.FileId.QuadPart), st.st_ino);
  std::vector<std::uint64_t> buffer(64);
  ASSERT_EQ(zvnt::FsControlFile(made, &iosb, FSCTL_GET_REPARSE_POINT, buffer.data(), 512), STATUS_SUCCESS);
  // 12 bytes of header and 18 of target make 30.
  EXPECT_EQ(iosb.Information, offsetof(LX_SYMLINK_REPARSE_BUFFER, Target) + target.size());
  HANDLE again = MustOpen(volume + u"\\dir\\alias", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself);
  ASSERT_EQ(ZwQueryInformationFile(again, &iosb, &info, sizeof(info), FileStatLxInformation), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<ino_t>(info.FileId.QuadPart), st.st_ino);

  // Only the only open of an empty file, with the right to change it, takes a symbolic link's buffer.
  WriteHostFile(*dirA / "full", "data");
  WriteHostFile(*dirA / "empty", "");
  HANDLE full = MustOpen(volume + u"\\full", kAttributes, FILE_OPEN, kItself);
  // Two opens of the same empty file that share everything: one lacks the right to write
  // attributes, the other has it but is not alone.
  HANDLE readOnly = MustOpen(volume + u"\\empty", FILE_READ_ATTRIBUTES, FILE_OPEN, kItself, kShareAll);
  HANDLE empty = MustOpen(volume + u"\\empty", kAttributes, FILE_OPEN, kItself, kShareAll);
  struct Case {
    const char* what;
    HANDLE handle;
    ULONG tag;
    NTSTATUS status;
  };
  // The rows also fix which check comes first. `readOnly` is not the sole open either, yet it is
  // refused for its access, and `empty` with another tag is refused for the tag and not for the
  // second open.
  const Case cases[] = {
      {"a file with data", full, IO_REPARSE_TAG_LX_SYMLINK, STATUS_NOT_SUPPORTED},
      {"without write access", readOnly, IO_REPARSE_TAG_LX_SYMLINK, STATUS_ACCESS_DENIED},
      {"another open of it", empty, IO_REPARSE_TAG_LX_SYMLINK, STATUS_SHARING_VIOLATION},
      {"another tag", empty, 0xA000000C, STATUS_INVALID_PARAMETER},
      {"a link already", made, IO_REPARSE_TAG_LX_SYMLINK, STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is the same short text throughout, so the outcome depends on the handle and the
    // tag alone.
    EXPECT_EQ(SetLinkTarget(c.handle, "x", c.tag), c.status);
  }
  EXPECT_EQ(ReadHostFile(*dirA / "full"), "data");
  // A refused request leaves the file as it was: "full" keeps its data and "empty" is still an
  // ordinary file.
  ASSERT_EQ(::lstat((*dirA / "empty").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(HostFs, DirectoriesAndFilesAreOpenedOnlyAsWhatTheyAre) {
  ASSERT_EQ(::mkdir((*dirA / "dir").c_str(), 0777), 0);
  WriteHostFile(*dirA / "file", "f");
  const std::u16string dir = std::u16string(kVolumeA) + u"\\dir";
  const std::u16string file = std::u16string(kVolumeA) + u"\\file";
  // Asks for each kind under the other's option first. Both names exist, so the status can only
  // come from the mismatch of kind.
  EXPECT_EQ(Open(dir, GENERIC_READ, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE).status, STATUS_FILE_IS_A_DIRECTORY);
  EXPECT_EQ(Open(file, GENERIC_READ, 0, FILE_OPEN, FILE_DIRECTORY_FILE).status, STATUS_NOT_A_DIRECTORY);
  EXPECT_EQ(Open(dir, FILE_READ_ATTRIBUTES, 0, FILE_OPEN, FILE_DIRECTORY_FILE).status, STATUS_SUCCESS);
  // FILE_CREATE together with FILE_DIRECTORY_FILE makes a folder, which is then confirmed on the
  // host.
  OpenResult made = Open(std::u16string(kVolumeA) + u"\\made", FILE_READ_ATTRIBUTES, 0, FILE_CREATE, FILE_DIRECTORY_FILE);
  EXPECT_EQ(made.status, STATUS_SUCCESS);
  EXPECT_EQ(made.information, FILE_CREATED);
  struct stat st {};
  EXPECT_TRUE(::stat((*dirA / "made").c_str(), &st) == 0 && S_ISDIR(st.st_mode));

  // A name relative to an open directory.
  HANDLE root = MustOpen(dir, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE);
  // The name has no leading backslash or device and is resolved from the directory behind `root`.
  // Other opens of that directory are still there, but they ask for attributes only and so cause
  // no share conflict.
  OpenResult child = Open(u"child.txt", GENERIC_WRITE, 0, FILE_CREATE, FILE_SYNCHRONOUS_IO_NONALERT, 0, nullptr, root);
  EXPECT_EQ(child.status, STATUS_SUCCESS);
  EXPECT_TRUE(HostFileExists(*dirA / "dir/child.txt"));
}

TEST_F(HostFs, DeleteOnCloseAndDeleteDispositionRemoveTheFileAtTheLastCleanup) {
  WriteHostFile(*dirA / "doomed", "d");
  // Must share deletion, or the open with DELETE below would be a sharing violation.
  HANDLE reader = MustOpen(std::u16string(kVolumeA) + u"\\doomed", GENERIC_READ, FILE_OPEN,
                           FILE_SYNCHRONOUS_IO_NONALERT, FILE_SHARE_READ | FILE_SHARE_DELETE);
  // Two opens of one file, of which just this one asks for the delete. Closing it marks the file,
  // and the removal waits for the reader.
  OpenResult deleter = Open(std::u16string(kVolumeA) + u"\\doomed", DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            FILE_OPEN, FILE_DELETE_ON_CLOSE);
  ASSERT_EQ(deleter.status, STATUS_SUCCESS);
  CloseHandle(deleter.handle);
  EXPECT_TRUE(HostFileExists(*dirA / "doomed"));  // another open is left
  // While the delete is pending, the name is still on disk but takes no new opens, even with share
  // access that would fit.
  EXPECT_EQ(Open(std::u16string(kVolumeA) + u"\\doomed", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE).status,
            STATUS_DELETE_PENDING);
  // The last open goes, and the file with it, although this handle had no right to delete.
  CloseHandle(reader);
  EXPECT_FALSE(HostFileExists(*dirA / "doomed"));

  EXPECT_EQ(Open(std::u16string(kVolumeA) + u"\\x", GENERIC_READ, 0, FILE_CREATE, FILE_DELETE_ON_CLOSE).status,
            STATUS_ACCESS_DENIED);  // delete on close needs delete access
}

// A filter above the volume device that counts the creates it sees.
struct CountingFilter {
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  // The device this filter was attached to, kept for Detach because IoDetachDevice takes the lower
  // device.
  PDEVICE_OBJECT below = nullptr;
  // Shared by all instances, since the dispatch function gets a device and no filter object. Set
  // it to 0 before counting.
  static inline int creates = 0;
  static NTSTATUS PassDown(PDEVICE_OBJECT self, PIRP irp) {
    // Counts creates on their way down, before their outcome is known, so refused ones count too
    // if they pass through here.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE) ++creates;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(self->DeviceExtension), irp);
  }
  void Attach(PDEVICE_OBJECT volume) {
    driver = zvnt::CreateDriverObject(u"\\Driver\\Counting");
    for (auto& entry : driver->MajorFunction) entry = &PassDown;
    // A fatal check in a helper ends the helper alone; the calling test goes on.
    ASSERT_EQ(IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device),
              STATUS_SUCCESS);
    ASSERT_EQ(IoAttachDeviceToDeviceStackSafe(device, volume, static_cast<PDEVICE_OBJECT*>(device->DeviceExtension)),
              STATUS_SUCCESS);
    below = volume;
  }
  // Runs before TearDown dismounts the volume. The device leaves the stack before it is deleted,
  // and the driver's reference goes last.
  void Detach() {
    IoDetachDevice(below);
    IoDeleteDevice(device);
    ObDereferenceObject(driver);
  }
};

TEST_F(HostFs, ADeviceHintSendsTheCreateBelowTheFiltersAboveIt) {
  WriteHostFile(*dirA / "data.bin", "x");
  CountingFilter filter;
  // The volume device is the one from the parameter block, so the filter sits between callers and
  // the file system.
  filter.Attach(VolumeDevice(kVolumeA));
  CountingFilter::creates = 0;
  OpenResult through = Open(kFile, GENERIC_READ, FILE_SHARE_READ);
  EXPECT_EQ(through.status, STATUS_SUCCESS);
  // An open without a hint starts at the top of the stack and passes the filter once.
  EXPECT_EQ(CountingFilter::creates, 1);
  // With the volume device as the hint the create starts there, underneath the filter, so the
  // count stays at 1 although the open succeeds.
  OpenResult below = Open(kFile, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, 0, VolumeDevice(kVolumeA));
  EXPECT_EQ(below.status, STATUS_SUCCESS);
  EXPECT_EQ(CountingFilter::creates, 1);
  // A hint from another volume's stack is refused.
  EXPECT_EQ(Open(kFile, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, 0, VolumeDevice(kVolumeB)).status,
            STATUS_INVALID_DEVICE_OBJECT_PARAMETER);
  // Both files are closed while the filter is still in place, so no request for them is left to
  // pass through a deleted device.
  CloseHandle(through.handle);
  CloseHandle(below.handle);
  filter.Detach();
}

}  // namespace
}  // namespace zvtest
