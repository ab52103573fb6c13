// Volume locks and dismounts through an open of the volume: who may lock, what a lock keeps out, and what is
// left of the open files after a dismount.
#include "platform/nt/hostfs/tests/hostfs_fixture.h"

namespace zvtest {
namespace {

// Leaves FILE_SHARE_DELETE out, so an open that asks for DELETE would clash with one that shares
// only this.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

class VolumeLock : public HostFs {
 protected:
  NTSTATUS Fsctl(HANDLE handle, ULONG code) {
    // Any minor function but IRP_MN_USER_FS_REQUEST and IRP_MN_KERNEL_CALL is turned away with
    // STATUS_INVALID_DEVICE_REQUEST before the control code is looked at.
    return Request(handle, IRP_MJ_FILE_SYSTEM_CONTROL, [code](PIO_STACK_LOCATION s) {
      s->MinorFunction = IRP_MN_USER_FS_REQUEST;
      s->Parameters.FileSystemControl.FsControlCode = code;
    });
  }
  HANDLE OpenVolume(ULONG share = kShareAll) {
    return MustOpen(kVolumeA, GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, share);
  }
  // Closes what it opens at once, since a handle left over from the probe would count against the
  // next volume lock.
  NTSTATUS OpenStatus(const std::u16string& name) {
    OpenResult r = Open(kVolumeA + name, GENERIC_READ, kShareAll);
    if (NT_SUCCESS(r.status)) CloseHandle(r.handle);
    return r.status;
  }
  // Each read starts at offset 0, whatever was read before. The zeroed status block leaves `bytes`
  // empty if a failing call writes nothing there.
  NTSTATUS Read(HANDLE handle, std::string* bytes) {
    char buffer[64] = {};
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at{};
    const NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, &at, nullptr);
    *bytes = std::string(buffer, iosb.Information);
    return status;
  }
};

TEST_F(VolumeLock, ALockNeedsTheOnlyHandleOfTheVolumeAndKeepsNewOpensOutUntilItGoes) {
  WriteHostFile(dirA->path() + "/a.txt", "alpha");
  HANDLE file = MustOpen(std::u16string(kVolumeA) + u"\\a.txt", GENERIC_READ);
  HANDLE volume = OpenVolume();
  // The file and the volume open make Handles 2, and a lock allows no more than 1.
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED) << "a file is open";
  EXPECT_EQ(Fsctl(file, FSCTL_LOCK_VOLUME), STATUS_INVALID_PARAMETER) << "only through the volume";
  CloseHandle(file);

  ASSERT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  // The holder gets no second lock either: the refusal asks whether a current lock exists, not who
  // has it.
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
  EXPECT_EQ(OpenStatus(u"\\a.txt"), STATUS_ACCESS_DENIED);
  // The empty name opens the volume itself. Sharing would allow it, so the refusal comes from the
  // lock.
  EXPECT_EQ(OpenStatus(u""), STATUS_ACCESS_DENIED);
  // Establishes that b.txt is absent beforehand, without which the check after the refused create
  // would prove nothing.
  EXPECT_FALSE(HostFileExists(dirA->path() + "/b.txt"));
  EXPECT_EQ(Open(std::u16string(kVolumeA) + u"\\b.txt", GENERIC_WRITE, 0, FILE_CREATE).status, STATUS_ACCESS_DENIED);
  EXPECT_FALSE(HostFileExists(dirA->path() + "/b.txt")) << "a refused create makes nothing";

  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
  EXPECT_EQ(OpenStatus(u"\\a.txt"), STATUS_SUCCESS);

  // The handle's end unlocks what it held.
  ASSERT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  CloseHandle(volume);
  EXPECT_EQ(OpenStatus(u"\\a.txt"), STATUS_SUCCESS);
  HANDLE again = OpenVolume();
  // Succeeds only if every earlier open gave its count back: with one leaked handle, Handles would
  // be 2 here.
  EXPECT_EQ(Fsctl(again, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
}

TEST_F(VolumeLock, ADismountLeavesOpenFilesStaleAndLaterOpensFindTheFilesAfresh) {
  WriteHostFile(dirA->path() + "/a.txt", "alpha");
  // Sharing nothing makes this open clash with any later one of a.txt unless the dismount takes
  // its FCB out of the table. The delete on close is for the last check of the test.
  HANDLE file = MustOpen(std::u16string(kVolumeA) + u"\\a.txt", GENERIC_READ | DELETE, FILE_OPEN,
                         FILE_SYNCHRONOUS_IO_NONALERT | FILE_DELETE_ON_CLOSE, 0);
  HANDLE volume = OpenVolume(0);
  // A dismount needs no lock and is not held up by the open file.
  ASSERT_EQ(Fsctl(volume, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);

  std::string bytes;
  EXPECT_EQ(Read(file, &bytes), STATUS_VOLUME_DISMOUNTED);
  FILE_STANDARD_INFORMATION standard{};
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(ZwQueryInformationFile(file, &iosb, &standard, sizeof standard, FileStandardInformation),
            STATUS_VOLUME_DISMOUNTED);
  // Staleness is tested before the lock rules, so the status is not STATUS_ACCESS_DENIED.
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_VOLUME_DISMOUNTED);
  EXPECT_EQ(Fsctl(volume, FSCTL_DISMOUNT_VOLUME), STATUS_VOLUME_DISMOUNTED);

  // The stale opens share nothing with new ones: neither the file nor the volume is held.
  HANDLE fresh = MustOpen(std::u16string(kVolumeA) + u"\\a.txt", GENERIC_READ, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT, 0);
  EXPECT_EQ(Read(fresh, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, "alpha");
  // Both volume opens share nothing. This one gets in because the dismount reset the share access
  // of the volume's FCB.
  HANDLE volumeAgain = OpenVolume(0);
  // The dismount set Handles to 0, and the two fresh opens make it 2. Closing `fresh` brings it to
  // 1, which is why the next lock is granted.
  EXPECT_EQ(Fsctl(volumeAgain, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED) << "the fresh file is open";
  CloseHandle(fresh);
  EXPECT_EQ(Fsctl(volumeAgain, FSCTL_LOCK_VOLUME), STATUS_SUCCESS) << "stale handles do not count";
  EXPECT_EQ(Fsctl(volumeAgain, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);

  // A delete on close of a stale open no longer reaches the volume.
  CloseHandle(file);
  EXPECT_TRUE(HostFileExists(dirA->path() + "/a.txt"));
  CloseHandle(volume);
}

TEST_F(VolumeLock, TheHolderOfALockMayDismountAndThenUnlockWhileNewOpensComeIn) {
  HANDLE volume = OpenVolume(FILE_SHARE_READ);
  ASSERT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  ASSERT_EQ(Fsctl(volume, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
  // LockedBy still points at this handle's file object, but its generation is now older than the
  // volume's, so the lock keeps nobody out.
  EXPECT_EQ(OpenStatus(u"\\"), STATUS_SUCCESS) << "the lock belonged to the dismounted volume";
  // Unlocking compares only the file object and comes before the stale test. It clears LockedBy,
  // so the second unlock finds nothing held.
  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
}

}  // namespace
}  // namespace zvtest
