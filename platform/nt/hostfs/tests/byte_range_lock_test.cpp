// Byte-range locks: which locks may share bytes, what they keep other opens from reading and writing, and
// their end with unlocks and with the handle.
#include <unistd.h>

#include "platform/nt/fcb_header.h"
#include "platform/nt/hostfs/byte_range_locks.h"
#include "platform/nt/hostfs/tests/hostfs_fixture.h"

namespace zvtest {
namespace {

using zvnt::hostfs::ByteRangeLocks;
using zvnt::hostfs::RangeLock;

// Each row puts one lock into a new table and asks for a second. The fields are owner, key,
// offset, length and whether the lock is exclusive.
TEST(ByteRangeLocks, LocksShareBytesOnlyWhenBothAreShared) {
  // Made-up addresses that only tell two owners apart; there is no file object behind them to
  // follow.
  auto* mine = reinterpret_cast<PFILE_OBJECT>(0x10);
  auto* other = reinterpret_cast<PFILE_OBJECT>(0x20);
  struct Case {
    RangeLock held;
    RangeLock asked;
    NTSTATUS expected;
  };
  // A range covers offset up to, but not including, offset plus length. A lock at 0 of length 100
  // ends with byte 99, so one at 99 overlaps it by a single byte and one at 100 does not.
  const Case cases[] = {
      {{mine, 0, 0, 100, true}, {other, 0, 50, 10, false}, STATUS_LOCK_NOT_GRANTED},
      {{mine, 0, 0, 100, true}, {mine, 0, 50, 10, false}, STATUS_LOCK_NOT_GRANTED},  // even its own
      {{mine, 0, 0, 100, false}, {other, 0, 99, 10, false}, STATUS_SUCCESS},
      {{mine, 0, 0, 100, false}, {other, 0, 99, 10, true}, STATUS_LOCK_NOT_GRANTED},
      {{mine, 0, 0, 100, true}, {other, 0, 100, 10, true}, STATUS_SUCCESS},  // the next byte
      {{mine, 0, 10, 0, true}, {other, 0, 0, 100, true}, STATUS_SUCCESS},    // zero length locks nothing
  };
  for (const Case& c : cases) {
    // A table of its own for each row keeps the locks of earlier rows from deciding the result.
    ByteRangeLocks locks;
    ASSERT_EQ(locks.Lock(c.held), STATUS_SUCCESS);
    EXPECT_EQ(locks.Lock(c.asked), c.expected) << c.asked.Offset << "+" << c.asked.Length;
  }
}

TEST(ByteRangeLocks, ReadsAndWritesMeetTheLocksOfOtherOwners) {
  auto* mine = reinterpret_cast<PFILE_OBJECT>(0x10);
  auto* other = reinterpret_cast<PFILE_OBJECT>(0x20);
  ByteRangeLocks locks;
  // Under key 7, bytes 0 to 99 are held exclusively and bytes 200 to 299 shared.
  ASSERT_EQ(locks.Lock({mine, 7, 0, 100, true}), STATUS_SUCCESS);
  ASSERT_EQ(locks.Lock({mine, 7, 200, 100, false}), STATUS_SUCCESS);
  EXPECT_TRUE(locks.AllowsRead(mine, 7, 0, 10));
  EXPECT_TRUE(locks.AllowsWrite(mine, 7, 0, 10));
  EXPECT_FALSE(locks.AllowsRead(mine, 8, 0, 10)) << "another key is another owner";
  // Bytes 90 to 109 are asked for, and the first ten lie in the exclusive lock: a partial overlap
  // is enough to refuse. The next read, 100 to 199, exactly fills the gap between the two locks.
  EXPECT_FALSE(locks.AllowsRead(other, 7, 90, 20));
  EXPECT_TRUE(locks.AllowsRead(other, 7, 100, 100));
  EXPECT_TRUE(locks.AllowsRead(other, 7, 250, 10));
  EXPECT_FALSE(locks.AllowsWrite(mine, 7, 250, 10)) << "a shared lock keeps every writer off";

  EXPECT_EQ(locks.Unlock(mine, 7, 0, 50), STATUS_RANGE_NOT_LOCKED) << "only the exact range";
  EXPECT_EQ(locks.Unlock(other, 7, 0, 100), STATUS_RANGE_NOT_LOCKED);
  EXPECT_EQ(locks.Unlock(mine, 7, 0, 100), STATUS_SUCCESS);
  EXPECT_TRUE(locks.AllowsRead(other, 7, 0, 100));
  // Key 8 holds nothing, so the shared lock under key 7 must survive this call. By now it is the
  // only one left, which is why removing key 7 empties the table.
  locks.UnlockAllByKey(mine, 8);
  EXPECT_FALSE(locks.Empty());
  locks.UnlockAllByKey(mine, 7);
  EXPECT_TRUE(locks.Empty());
}

// The sixth field marks a lock as advisory; where it is left out, the lock binds.
TEST(ByteRangeLocks, AdvisoryLocksAreKeptButConflictWithNothingAndBindNoTransfer) {
  auto* mine = reinterpret_cast<PFILE_OBJECT>(0x10);
  auto* other = reinterpret_cast<PFILE_OBJECT>(0x20);
  ByteRangeLocks locks;
  ASSERT_EQ(locks.Lock({mine, 0, 0, 100, true, true}), STATUS_SUCCESS);
  EXPECT_EQ(locks.Lock({other, 0, 50, 10, true, true}), STATUS_SUCCESS) << "advisory over advisory";
  EXPECT_EQ(locks.Lock({other, 0, 60, 10, true}), STATUS_SUCCESS) << "a lock that binds, over advisory ones";
  // Bytes 65 to 74 overlap the other owner's exclusive lock on 60 to 69, yet the request is
  // granted because it is advisory itself. One advisory side is enough to avoid a conflict.
  EXPECT_EQ(locks.Lock({mine, 0, 65, 10, false, true}), STATUS_SUCCESS) << "advisory over one that binds";
  // Bytes 0 to 49 lie under the first owner's exclusive advisory lock only. The range stops short
  // of 60, so the binding lock plays no part in the answer.
  EXPECT_TRUE(locks.AllowsRead(other, 0, 0, 50));
  EXPECT_TRUE(locks.AllowsWrite(other, 0, 0, 50));
  EXPECT_FALSE(locks.AllowsRead(mine, 0, 60, 10)) << "the binding lock still binds";

  EXPECT_EQ(locks.Unlock(mine, 0, 0, 100), STATUS_RANGE_NOT_LOCKED) << "an unlock names the kind it gives up";
  EXPECT_EQ(locks.Unlock(mine, 0, 0, 100, true), STATUS_SUCCESS);
  // The kind must match in both directions: this range is held by a binding lock, so an advisory
  // unlock does not find it and the lock stays for the next line.
  EXPECT_EQ(locks.Unlock(other, 0, 60, 10, true), STATUS_RANGE_NOT_LOCKED);
  EXPECT_EQ(locks.Unlock(other, 0, 60, 10), STATUS_SUCCESS);
}

// Sends lock requests and transfers through real handles, so these tests also cover access checks,
// cleanup on close and the fast I/O state, which the bare table cannot show.
class FileLocks : public HostFs {
 protected:
  // An open of f.bin (1000 bytes, made on first use) that shares reading and writing.
  HANDLE OpenFile(ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE) {
    // The file is written only when missing, so a second open in the same test reaches the same
    // file and meets the locks of the first.
    const std::string path = dirA->path() + "/f.bin";
    if (::access(path.c_str(), F_OK) != 0) WriteHostFile(path, std::string(1000, 'x'));
    return MustOpen(std::u16string(kVolumeA) + u"\\f.bin", access, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT,
                    FILE_SHARE_READ | FILE_SHARE_WRITE);
  }
  // Flags of 0 ask for a shared lock. The request carries a pointer to the length, so the local
  // variable must outlive the call to Request.
  NTSTATUS Lock(HANDLE handle, UCHAR minor, LONGLONG offset, LONGLONG length, UCHAR flags = 0) {
    LARGE_INTEGER size;
    size.QuadPart = length;
    return Request(handle, IRP_MJ_LOCK_CONTROL, [&](PIO_STACK_LOCATION s) {
      s->MinorFunction = minor;
      s->Flags = flags;
      s->Parameters.LockControl.Length = &size;
      s->Parameters.LockControl.ByteOffset.QuadPart = offset;
    });
  }
  // Moves 10 bytes at an explicit offset and passes no key. An offset of 95 therefore touches
  // bytes 95 to 104.
  NTSTATUS Transfer(HANDLE handle, bool write, LONGLONG offset) {
    char buffer[10] = {};
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return write ? ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, &at, nullptr)
                 : ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, &at, nullptr);
  }
  // Reads the state from the common header at the start of the file's context. The byte is copied
  // before the reference to the file object is given back.
  UCHAR FastIo(HANDLE handle) {
    PFILE_OBJECT file = FileOf(handle);
    const UCHAR possible = static_cast<PFSRTL_COMMON_FCB_HEADER>(file->FsContext)->IsFastIoPossible;
    ObDereferenceObject(file);
    return possible;
  }
};

TEST_F(FileLocks, LockRequestsBindOtherOpensAndGoWithTheirHandle) {
  HANDLE a = OpenFile();
  HANDLE b = OpenFile();
  HANDLE attributesOnly = OpenFile(FILE_READ_ATTRIBUTES);
  EXPECT_EQ(FastIo(a), FastIoIsPossible);

  ASSERT_EQ(Lock(a, IRP_MN_LOCK, 0, 100, SL_EXCLUSIVE_LOCK | SL_FAIL_IMMEDIATELY), STATUS_SUCCESS);
  // The lock was taken through the other handle, but the state belongs to the file, so it shows
  // through this one as well.
  EXPECT_EQ(FastIo(b), FastIoIsQuestionable);
  EXPECT_EQ(Lock(b, IRP_MN_LOCK, 50, 10), STATUS_LOCK_NOT_GRANTED) << "granted at once or not at all";
  // Bytes 500 to 509 are free, so only the missing read or write access can be the reason for the
  // refusal.
  EXPECT_EQ(Lock(attributesOnly, IRP_MN_LOCK, 500, 10), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Lock(b, IRP_MN_LOCK, -1, 10), STATUS_INVALID_PARAMETER);
  // Bytes 95 to 99 are locked, which refuses the whole transfer; the read at 100 further down
  // starts just past the lock.
  EXPECT_EQ(Transfer(b, false, 95), STATUS_FILE_LOCK_CONFLICT);
  EXPECT_EQ(Transfer(b, true, 0), STATUS_FILE_LOCK_CONFLICT);
  EXPECT_EQ(Transfer(a, false, 95), STATUS_SUCCESS);
  EXPECT_EQ(Transfer(b, false, 100), STATUS_SUCCESS);

  ASSERT_EQ(Lock(b, IRP_MN_LOCK, 200, 100), STATUS_SUCCESS);  // shared
  // The shared lock on 200 to 299 refuses a write through the other handle but lets the read at
  // the same place pass.
  EXPECT_EQ(Transfer(a, true, 250), STATUS_FILE_LOCK_CONFLICT);
  EXPECT_EQ(Transfer(a, false, 250), STATUS_SUCCESS);
  EXPECT_EQ(Lock(b, IRP_MN_UNLOCK_SINGLE, 200, 50), STATUS_RANGE_NOT_LOCKED);

  CloseHandle(a);  // its lock goes with it
  EXPECT_EQ(Transfer(b, false, 0), STATUS_SUCCESS);
  EXPECT_EQ(FastIo(b), FastIoIsQuestionable) << "b's own lock is still there";
  // The zero offset and length do not limit this request: the lock at 200 goes too, as the fast
  // I/O state and the write at 250 then show.
  EXPECT_EQ(Lock(b, IRP_MN_UNLOCK_ALL, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(FastIo(b), FastIoIsPossible);
  EXPECT_EQ(Transfer(b, true, 250), STATUS_SUCCESS);
}

TEST_F(FileLocks, AdvisoryLockRequestsAreKeptWithTheHandleButBindNoTransfer) {
  HANDLE a = OpenFile();
  HANDLE b = OpenFile();
  constexpr UCHAR kAdvisory = SL_ADVISORY_LOCK | SL_EXCLUSIVE_LOCK | SL_FAIL_IMMEDIATELY;
  ASSERT_EQ(Lock(a, IRP_MN_LOCK, 0, 100, kAdvisory), STATUS_SUCCESS);
  // Both handles now hold the same 100 bytes exclusively, which binding locks would not allow.
  EXPECT_EQ(Lock(b, IRP_MN_LOCK, 0, 100, kAdvisory), STATUS_SUCCESS);
  EXPECT_EQ(Transfer(b, true, 0), STATUS_SUCCESS);
  EXPECT_EQ(Transfer(b, false, 50), STATUS_SUCCESS);
  // An advisory lock refuses no transfer, yet it counts here: fast I/O stays questionable while
  // the file has a lock of either kind.
  EXPECT_EQ(FastIo(b), FastIoIsQuestionable);
  EXPECT_EQ(Lock(a, IRP_MN_UNLOCK_SINGLE, 0, 100), STATUS_RANGE_NOT_LOCKED);
  EXPECT_EQ(Lock(a, IRP_MN_UNLOCK_SINGLE, 0, 100, SL_ADVISORY_LOCK), STATUS_SUCCESS);
  // The other handle has already given up its lock, so this close removes the last one and fast
  // I/O becomes possible again.
  CloseHandle(b);  // its lock goes with it
  EXPECT_EQ(FastIo(a), FastIoIsPossible);
  CloseHandle(a);
}

}  // namespace
}  // namespace zvtest
