/*
 * Checks the file, memory and volume calls against real files under a private root. The fixture
 * maps C: to the host folder m_dir, so a test can act through a HANDLE and check the outcome with
 * stat or a stream, or write a file on the host side and open it by its C: name. The last error is
 * read right after the call that should set it, before another call can replace it. Faults are
 * injected by operation and call number, within the FaultScope that the fixture holds.
 */
#include "platform/win32/file_api.h"

#include "platform/base/block_device.h"
#include "platform/win32/fault_injection.h"
#include "platform/win32/memory_api.h"
#include "platform/win32/volume_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compared with f_type from statfs: whether an unbuffered open really becomes a direct one depends
// on the file system, so that check is made only where this value is found.
constexpr long kExt4Magic = 0xEF53;

class FileApi : public ::testing::Test {
 protected:
  // C: is the only letter given a volume, which is why the volume tests can use Q: as a root that
  // does not exist.
  void SetUp() override { m_dir = m_root.AddVolume(u"\\Device\\HarddiskVolume1", u'C'); }

  static HANDLE Open(const char16_t* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
  }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the test opens it. It goes past CreateFileW and leaves no share mode behind.
  void WriteText(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }

  zvtest::PrivateRoot m_root;
  std::string m_dir;
  zv::win32::FaultScope m_faults;
};

// Memory for unbuffered transfers. It starts at a page boundary, so a buffer is misaligned only by
// what a test adds to data. The release passes size 0, as MEM_RELEASE demands.
struct AlignedBuffer {
  explicit AlignedBuffer(SIZE_T size) : data(static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE))) {}
  ~AlignedBuffer() { VirtualFree(data, 0, MEM_RELEASE); }
  char* data;
};

}  // namespace

TEST_F(FileApi, DispositionsAndTheirErrors) {
  WriteText("old.txt", "old content");
  // The rows run in order in one folder: old.txt is there from the start, new.txt and fresh.txt
  // appear through their own rows. OPEN_ALWAYS succeeds either way, and only the last error tells
  // a file that was found (ERROR_ALREADY_EXISTS) from one just made (ERROR_SUCCESS).
  const struct { const char16_t* name; DWORD disposition; bool opens; DWORD error; } cases[] = {
      {u"C:\\new.txt", CREATE_NEW, true, ERROR_SUCCESS},
      {u"C:\\old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS},
      {u"C:\\missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {u"C:\\no\\such\\folder.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND},
      {u"C:\\old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {u"C:\\fresh.txt", OPEN_ALWAYS, true, ERROR_SUCCESS},
      {u"C:\\missing.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {u"C:\\", OPEN_EXISTING, false, ERROR_ACCESS_DENIED},  // a folder is not a file
  };
  for (const auto& c : cases) {
    // No row expects this value, so an open that succeeds without setting the last error is caught
    // too.
    SetLastError(0xDEAD);
    HANDLE h = Open(c.name, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << std::string(c.name, c.name + 12);
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.name, c.name + 12);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
  }
  // The open succeeds and still reports ERROR_ALREADY_EXISTS: here the last error is information,
  // not a failure.
  HANDLE h = Open(u"C:\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0);  // CREATE_ALWAYS truncates
  CloseHandle(h);
}

TEST_F(FileApi, ShareModesRefuseConflictingOpensBeforeTouchingTheFile) {
  WriteText("f.txt", "keep me");
  HANDLE reader = Open(u"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Shares are checked in both directions: what each handle does must be allowed by the other. Two
  // readers that both share reading pass.
  HANDLE second = Open(u"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  // The reader does not share writing: a writer is refused, and the file is not truncated.
  EXPECT_EQ(Open(u"C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, TRUNCATE_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(reader, &size));
  EXPECT_EQ(size.QuadPart, 7);
  // A new reader that will not share reading conflicts with the reader already there.
  EXPECT_EQ(Open(u"C:\\f.txt", GENERIC_READ, FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // A writer that shares nothing gets in only when no conflicting handle is left, so this also
  // shows that closing gives the share reservation back.
  HANDLE writer = Open(u"C:\\f.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST_F(FileApi, PositionSizeAndEndOfFile) {
  HANDLE h = Open(u"C:\\p.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  LARGE_INTEGER pos{}, dist{};
  // Four back from the end of 10 bytes is position 6. The read then asks for 8 bytes and gets the
  // 4 that remain.
  dist.QuadPart = -4;
  ASSERT_TRUE(SetFilePointerEx(h, dist, &pos, FILE_END));
  EXPECT_EQ(pos.QuadPart, 6);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "6789");
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // Both reads left the position at 10, so moving by -11 would end at -1.
  dist.QuadPart = -11;
  EXPECT_FALSE(SetFilePointerEx(h, dist, &pos, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // SetEndOfFile cuts at the current position, so the position has to be moved to the new size
  // first.
  dist.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(h, dist, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 3);
  EXPECT_TRUE(CloseHandle(h));
  // Nothing is opened after the first close, so the old value cannot belong to a new handle and
  // every use of it must fail.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Growing a file reserves its blocks, so a disk that cannot hold it fails at once, not in a later write.
TEST_F(FileApi, GrowingAFileReservesItsSpace) {
  const std::string small = m_dir + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  const bool mounted = ::mount("zv-small", small.c_str(), "tmpfs", 0, "size=1m") == 0;
  if (!mounted) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  // Unmounts on every way out, a failed ASSERT included. It is set up only after the mount
  // succeeded, and MNT_DETACH works even while such an early exit leaves the file open.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  struct Case {
    LONGLONG size;
    bool fits;
  };
  // On the 1 MiB file system 256 << 10, or 256 KiB, fits and 8 << 20, or 8 MiB, does not.
  for (const Case c : {Case{256 << 10, true}, Case{8 << 20, false}}) {
    SCOPED_TRACE(c.size);
    // CREATE_ALWAYS empties the file for each case, so after a growth that failed the size must be
    // 0 again.
    HANDLE h = Open(u"C:\\small\\f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end{};
    end.QuadPart = c.size;
    ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
    EXPECT_EQ(SetEndOfFile(h) != 0, c.fits);
    if (!c.fits) {
      EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
    struct stat st {};
    ASSERT_EQ(::stat((small + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.fits ? c.size : 0);
    // st_blocks counts units of 512 bytes. A sparse file would have the right size but fewer
    // blocks, so this is the check that space was reserved.
    EXPECT_GE(st.st_blocks * 512, st.st_size);
    CloseHandle(h);
  }
}

TEST_F(FileApi, IdentityOfAHandleWithoutAccessRightsAndFlush) {
  WriteText("id.bin", "12345");
  struct stat st {};
  ASSERT_EQ(::stat((m_dir + "/id.bin").c_str(), &st), 0);
  // Access 0 asks for neither reading nor writing; it is enough to query the file's identity but
  // not to flush it.
  HANDLE h = Open(u"C:\\id.bin", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  // The two 32-bit halves joined together must give the inode number that stat reports for the
  // same file.
  EXPECT_EQ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, std::uint64_t(st.st_ino));
  EXPECT_NE(info.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FlushFileBuffers(h));  // flushing needs write access
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  h = Open(u"C:\\id.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_FALSE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileApi, AccessIsChecked) {
  WriteText("ro.txt", "x");
  // This process created the file and may write it, so the refusals below come from the access the
  // handle was opened with, not from the file's mode.
  HANDLE h = Open(u"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
}

TEST_F(FileApi, UnbufferedTransfersMustBeSectorAligned) {
  HANDLE h = Open(u"C:\\u.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct statfs fs {};
  ASSERT_EQ(statfs(m_dir.c_str(), &fs), 0);
  if (fs.f_type == kExt4Magic) {
    EXPECT_TRUE(zv::win32::IsDirectHandle(h));
  }

  // Sector sizes differ between disks, so the size is asked for and each length and offset below
  // is built from it.
  const DWORD sector = zv::SectorSizeOfPath(m_dir);
  AlignedBuffer mem(4 * sector);
  std::memset(mem.data, 'z', 4 * sector);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, mem.data, 2 * sector, &n, nullptr));
  EXPECT_EQ(n, 2 * sector);

  LARGE_INTEGER dist{};
  // Only the offset is wrong here; buffer and length are aligned. Moving to byte 1 is allowed, and
  // it is the transfer that refuses it.
  dist.QuadPart = 1;
  ASSERT_TRUE(SetFilePointerEx(h, dist, nullptr, FILE_BEGIN));
  EXPECT_FALSE(ReadFile(h, mem.data, sector, &n, nullptr));  // misaligned offset
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  dist.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, dist, nullptr, FILE_BEGIN));
  // The first row breaks the length, the second the buffer's address. The offset is back at 0, so
  // each refusal has one cause.
  const struct { char* buffer; DWORD length; } misaligned[] = {{mem.data, sector - 1}, {mem.data + 8, sector}};
  for (const auto& m : misaligned) {
    EXPECT_FALSE(ReadFile(h, m.buffer, m.length, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WriteFile(h, m.buffer, m.length, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  ASSERT_TRUE(ReadFile(h, mem.data + sector, 2 * sector, &n, nullptr));
  EXPECT_EQ(n, 2 * sector);
  EXPECT_EQ(std::memcmp(mem.data, mem.data + sector, sector), 0);

  // A file that ends inside a sector: the aligned read returns what is there.
  dist.QuadPart = sector + 100;
  ASSERT_TRUE(SetFilePointerEx(h, dist, nullptr, FILE_BEGIN));
  // The end of the file need not be aligned, even on an unbuffered handle. With 512-byte sectors
  // the file is now 612 bytes long, and the read of 2048 bytes below returns those 612.
  ASSERT_TRUE(SetEndOfFile(h));
  dist.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(h, dist, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(h, mem.data, 4 * sector, &n, nullptr));
  EXPECT_EQ(n, sector + 100);
  CloseHandle(h);
}

// ext4 is slow with direct writes whose buffer is out of step with the offset within a block; such writes are
// copied on the way, and the bytes must land as given whatever the offset, length and buffer.
TEST_F(FileApi, UnbufferedWritesLandWhateverTheOffsetWithinABlock) {
  HANDLE h = Open(u"C:\\steps.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD s = zv::SectorSizeOfPath(m_dir);
  LARGE_INTEGER end{};
  // The farthest write below ends at 17 sectors plus 1 MiB, so every case stays inside the
  // reserved size and none makes the file grow.
  end.QuadPart = 64 * s + (1 << 20);
  ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));  // reserved blocks, where ext4 takes the slow road
  AlignedBuffer mem((1 << 20) + 8 * s);
  // A model of the file: zeros where nothing was written, as the grown file reads back. Each write
  // is made in both, and the two are compared at the end.
  std::string expected(end.QuadPart, '\0');
  // Some rows overlap: the second writes sector 1 again and the last lies inside the fourth. The
  // model must therefore take them in the same order as the file.
  const struct { DWORD offset; DWORD bufferShift; DWORD length; } cases[] = {
      {s, 0, 3 * s},           // buffer at a page, offset inside a block
      {0, s, 2 * s},           // the other way round
      {5 * s, s, 9 * s},       // in step although neither is at a block
      {17 * s, 0, 1 << 20},    // larger than any write before: the copy grows
      {40 * s, 2 * s, s},
  };
  char fill = 'a';
  for (const auto& c : cases) {
    char* data = mem.data + c.bufferShift;
    // The pattern repeats every 7 bytes, which does not divide a sector: 512 % 7 is 1, so data
    // that lands a sector away does not match. Each case also starts one letter later than the one
    // before.
    for (DWORD i = 0; i < c.length; ++i) data[i] = static_cast<char>(fill + i % 7);
    expected.replace(c.offset, c.length, data, c.length);
    LARGE_INTEGER at{};
    at.QuadPart = c.offset;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, data, c.length, &n, nullptr)) << c.offset;
    EXPECT_EQ(n, c.length);
    ++fill;
  }
  // A short transfer writes what it reports and moves the position that far.
  zv::win32::InjectShortTransfer(zv::win32::FaultOp::Write, 1, s);
  // Two sectors are offered and the injected fault lets one through. The position goes from 3 * s
  // to 4 * s, and the model takes a single sector of 'q'; the second must not reach the file.
  std::memset(mem.data, 'q', 2 * s);
  LARGE_INTEGER at{};
  at.QuadPart = 3 * s;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, mem.data, 2 * s, &n, nullptr));
  EXPECT_EQ(n, s);
  expected.replace(3 * s, s, s, 'q');
  LARGE_INTEGER now{};
  ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, &now, FILE_CURRENT));
  EXPECT_EQ(now.QuadPart, 4 * s);
  CloseHandle(h);

  std::ifstream in(m_dir + "/steps.bin", std::ios::binary);
  const std::string actual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(actual.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, each over a megabyte
  // long.
  EXPECT_TRUE(actual == expected);
}

// Transfers at an offset run at once from several threads on one unbuffered handle, out of step with the block
// or not: each lands at its own offset, reads come back from theirs, and the position ends after a transfer.
TEST_F(FileApi, TransfersAtAnOffsetRunAtOnceOnOneHandle) {
  HANDLE h = Open(u"C:\\offsets.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD s = zv::SectorSizeOfPath(m_dir);
  constexpr int kThreads = 4;
  constexpr int kRounds = 16;
  // A transfer fills 64 of the 65 sectors between two starts, so no two overlap and the order of
  // the threads does not matter. With 512-byte sectors the first two starts are byte 512 (sector
  // 1) and byte 33792 (sector 66).
  const DWORD length = 64 * s;
  // Thread t writes round r at sector 1 + (r * kThreads + t) * 65: most offsets lie inside a block.
  auto offsetOf = [s](int t, int r) { return std::uint64_t(1 + (r * kThreads + t) * 65) * s; };
  // One slice for each thread, so none refills memory that another is still writing from.
  AlignedBuffer mem(kThreads * std::size_t(length));
  std::vector<std::thread> threads;
  // The threads count their failures and the test checks the sum after the join, since an ASSERT
  // inside a thread would leave only that thread's function.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      char* data = mem.data + std::size_t(t) * length;
      for (int r = 0; r < kRounds; ++r) {
        std::memset(data, 'A' + (r * kThreads + t) % 26, length);
        OVERLAPPED at{};
        // The last start is sector 1 + 63 * 65 = 4096, so the low 32 bits hold every offset and
        // OffsetHigh stays 0.
        at.Offset = static_cast<DWORD>(offsetOf(t, r));
        DWORD n = 0;
        if (!WriteFile(h, data, length, &n, &at) || n != length) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  LARGE_INTEGER now{};
  ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, &now, FILE_CURRENT));
  // A transfer that starts at sector 1 + 65k ends at 65k + 65; less 1, that leaves 64 modulo 65.
  // Which transfer sets the position last is not fixed, so only the remainder is checked.
  EXPECT_EQ((now.QuadPart / s - 1) % 65, 64) << "the position ends after one of the transfers";

  // A read at an offset, and one with OffsetHigh, past the end: no bytes.
  OVERLAPPED at{};
  // Thread 2 in round 5 made write number 5 * 4 + 2 = 22, so the bytes expected back are 'A' + 22,
  // the letter W.
  at.Offset = static_cast<DWORD>(offsetOf(2, 5));
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, mem.data, length, &n, &at));
  ASSERT_EQ(n, length);
  EXPECT_EQ(std::string(mem.data, length), std::string(length, char('A' + (5 * kThreads + 2) % 26)));
  // An OffsetHigh of 1 adds 4 GiB, far past the end of the file. That is a success with no bytes,
  // not an error.
  at.OffsetHigh = 1;
  ASSERT_TRUE(ReadFile(h, mem.data, length, &n, &at));
  EXPECT_EQ(n, 0u);
  at = {};
  at.Offset = s / 2;
  EXPECT_FALSE(WriteFile(h, mem.data, length, &n, &at)) << "an unbuffered offset must be a sector multiple";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);

  std::ifstream in(m_dir + "/offsets.bin", std::ios::binary);
  const std::string actual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file must end exactly where the last slot does, at sector 4096 + 64 = 4160; a write placed
  // by the moving position instead of its own offset could end elsewhere.
  ASSERT_EQ(actual.size(), offsetOf(kThreads - 1, kRounds - 1) + length);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r)
      ASSERT_EQ(actual.substr(offsetOf(t, r), length), std::string(length, char('A' + (r * kThreads + t) % 26)))
          << t << "/" << r;
}

TEST_F(FileApi, InjectedFaults) {
  using namespace zv::win32;
  HANDLE h = Open(u"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Calls are counted from 1 for each operation. The second write fails and adds nothing, the
  // third writes 2 of its 4 bytes, so the file holds "abcdij".
  InjectFailure(FaultOp::Write, 2, ERROR_DISK_FULL);
  InjectShortTransfer(FaultOp::Write, 3, 2);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abcd", 4, &n, nullptr));
  EXPECT_FALSE(WriteFile(h, "efgh", 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  // n still held 4 from the first write, so the failing call has to set it to 0.
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(WriteFile(h, "ijkl", 4, &n, nullptr));
  EXPECT_EQ(n, 2u);
  // The failed and the shortened call count as well, which is what makes the call numbers
  // predictable.
  EXPECT_EQ(CallCount(FaultOp::Write), 3u);

  LARGE_INTEGER zero{};
  // Reads and writes share one position, which the writes left at 6.
  SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
  InjectShortTransfer(FaultOp::Read, 1, 3);
  InjectFailure(FaultOp::Read, 2, ERROR_READ_FAULT);
  char buf[8] = {};
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_FALSE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  // The failed read did not move the position: it is still 3 after "abc", so the rest of the file
  // comes back.
  EXPECT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "dij");
  CloseHandle(h);
}

TEST(VirtualMemory, AlignedZeroedAndReleasedOnce) {
  // This test has no fixture, so it holds its own scope for the fault injected at the end.
  zv::win32::FaultScope faults;
  auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 0x80000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
  // 0x7FFFF is the last byte of the block; the OR is 0 only when both ends are.
  EXPECT_EQ(p[0] | p[0x7FFFF], 0);
  // The refused call must leave the block allocated, or the correct release after it would fail.
  EXPECT_FALSE(VirtualFree(p, 0x80000, MEM_RELEASE));  // size must be 0 with MEM_RELEASE
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Call 1 means the next allocation, although one was already made above.
  zv::win32::InjectFailure(zv::win32::FaultOp::Alloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(FileApi, DiskFreeSpaceOfAVolumeRoot) {
  DWORD spc = 0, bps = 0, free = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &free, &total));
  EXPECT_EQ(bps, zv::SectorSizeOfPath(m_dir));
  EXPECT_GE(spc, 1u);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_FALSE(GetDiskFreeSpaceW(u"Q:\\", &spc, &bps, &free, &total));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileApi, FreeBytesAndFileSystemOfAVolumeRoot) {
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &freeClusters, &totalClusters));
  ULARGE_INTEGER available{}, total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &available, &total, nullptr));
  const unsigned long long cluster = 1ull * spc * bps;
  // GetDiskFreeSpaceW counts clusters in 32 bits, so a larger volume cannot be compared exactly.
  // Below that limit the total in bytes, divided by the cluster size, must give the same count.
  if (totalClusters < 0xFFFFFFFFu) {
    EXPECT_EQ(total.QuadPart / cluster, totalClusters);
  }
  EXPECT_LE(available.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"Q:\\", &available, &total, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  char16_t name[64] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 64));
  EXPECT_NE(name[0], u'\0');
  // One character has room for the terminator alone, so any name that is not empty is too long.
  EXPECT_FALSE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 64));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

namespace {

// Transfers finish in the call: the result of an overlapped read is there at once, and nothing is left to cancel.
TEST_F(FileApi, AnOverlappedReadHasItsResultAtOnceAndNothingToCancel) {
  WriteText("o.txt", "overlapped");
  const HANDLE file = Open(u"C:\\o.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[32] = {};
  OVERLAPPED at{};
  // Starting at 4 in the ten bytes of "overlapped" leaves 6 to read, fewer than the 32 asked for.
  at.Offset = 4;
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, &at));
  DWORD result = 0;
  // FALSE asks not to wait, so success here shows that the read had already finished.
  EXPECT_TRUE(GetOverlappedResult(file, &at, &result, FALSE));
  EXPECT_EQ(result, 6u);
  EXPECT_EQ(std::string(buffer, result), "lapped");
  EXPECT_FALSE(CancelIoEx(file, &at));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // A failed read reports its failure, not the bytes of the one before.
  OVERLAPPED misplaced{};
  // With its top bit set, the 64-bit offset is negative when taken as signed, and no file position
  // can be.
  misplaced.OffsetHigh = 0x80000000u;
  EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &read, &misplaced));
  EXPECT_FALSE(GetOverlappedResult(file, &misplaced, &result, TRUE));
  // result still held 6 from the read before, so the failing call must have written the 0.
  EXPECT_EQ(result, 0u);
  CloseHandle(file);
}

}  // namespace
