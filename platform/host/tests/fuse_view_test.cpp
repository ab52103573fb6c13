// A FUSE view of a hostfs volume, used with ordinary POSIX calls: what applications read, write and name
// through it lands on the source directory, and a recording device attached above the file system sees the
// model's requests (page-cache misses offered to its fast read first, then paging reads; non-cached reads for
// O_DIRECT; the caller's process).
// Needs root and /dev/fuse.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/fuse_view.h"
#include "platform/host/view_volume.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/pool.h"
#include "platform/nt/system_thread.h"
#include "testsupport/temp_dir.h"

namespace zvtest {
namespace {

constexpr char16_t kVolume[] = u"\\Device\\ViewVolume";

struct Seen {
  UCHAR major;
  ULONG flags;
  ULONG length;
  ULONG requestor;
};

// A device above the hostfs volume device that notes every request and passes it on. Its fast-I/O read
// declines, or serves from bytes the test gives it; either way it counts the calls.
class Recorder {
 public:
  Recorder() {
    s_instance = this;
    m_driver = zvnt::CreateDriverObject(u"\\Driver\\ViewRecorder");
    for (auto& entry : m_driver->MajorFunction) entry = &Pass;
    m_fastIo.SizeOfFastIoDispatch = sizeof m_fastIo;
    m_fastIo.FastIoRead = &FastRead;
    m_driver->FastIoDispatch = &m_fastIo;
  }
  ~Recorder() {
    ObDereferenceObject(m_driver);
    s_instance = nullptr;
  }

  NTSTATUS Attach(PDEVICE_OBJECT volume) {
    NTSTATUS status = IoCreateDevice(m_driver, 0, nullptr, volume->DeviceType, 0, FALSE, &m_device);
    if (!NT_SUCCESS(status)) return status;
    m_device->Flags &= ~DO_DEVICE_INITIALIZING;
    return IoAttachDeviceToDeviceStackSafe(m_device, volume, &m_lower);
  }
  void Detach() {
    if (m_lower == nullptr) return;
    IoDetachDevice(m_lower);
    IoDeleteDevice(m_device);
    m_lower = nullptr;
  }

  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> g(m_lock);
    return std::exchange(m_seen, {});
  }
  // nullopt: fast reads decline.
  void ServeFast(std::optional<std::string> bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fastBytes = std::move(bytes);
  }
  ULONG TakeFastReads() {
    std::lock_guard<std::mutex> g(m_lock);
    return std::exchange(m_fastReads, 0);
  }

 private:
  static NTSTATUS Pass(PDEVICE_OBJECT, PIRP irp) {
    Recorder& self = *s_instance;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    {
      std::lock_guard<std::mutex> g(self.m_lock);
      self.m_seen.push_back(Seen{stack->MajorFunction, irp->Flags, stack->Parameters.Read.Length,
                                 IoGetRequestorProcessId(irp)});
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(self.m_lower, irp);
  }

  static BOOLEAN FastRead(PFILE_OBJECT, PLARGE_INTEGER offset, ULONG length, BOOLEAN, ULONG, PVOID buffer,
                          PIO_STATUS_BLOCK status, PDEVICE_OBJECT) {
    Recorder& self = *s_instance;
    std::lock_guard<std::mutex> g(self.m_lock);
    ++self.m_fastReads;
    if (!self.m_fastBytes || offset->QuadPart >= static_cast<LONGLONG>(self.m_fastBytes->size())) return FALSE;
    const std::string part = self.m_fastBytes->substr(static_cast<size_t>(offset->QuadPart), length);
    std::memcpy(buffer, part.data(), part.size());
    status->Status = STATUS_SUCCESS;
    status->Information = part.size();
    return TRUE;
  }

  static inline Recorder* s_instance = nullptr;
  FAST_IO_DISPATCH m_fastIo{};
  std::optional<std::string> m_fastBytes;
  ULONG m_fastReads = 0;
  PDRIVER_OBJECT m_driver = nullptr;
  PDEVICE_OBJECT m_device = nullptr;
  PDEVICE_OBJECT m_lower = nullptr;
  std::mutex m_lock;
  std::vector<Seen> m_seen;
};

std::string ReadAll(const std::string& path, int flags = O_RDONLY) {
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return "<open failed: " + std::string(std::strerror(errno)) + ">";
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Mounted(const std::string& mountpoint) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == mountpoint) return true;
  }
  return false;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xFF);
  return bytes;
}

class FuseViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a view needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    PsGetCurrentThread();
    pool = std::make_unique<zvnt::PoolSnapshot>();
    source = std::make_unique<TempDir>("view-source");
    mount = std::make_unique<TempDir>("view-mount");
    sourcePath = std::filesystem::canonical(source->path());
    mountPath = std::filesystem::canonical(mount->path());
    ASSERT_EQ(zvnt::hostfs::Load(), STATUS_SUCCESS);
    ASSERT_EQ(zvnt::hostfs::MountVolume(source->path(), kVolume), STATUS_SUCCESS);
    PDEVICE_OBJECT real = zvnt::ReferenceDeviceByName(kVolume);
    ASSERT_NE(real, nullptr);
    PDEVICE_OBJECT volume = real->Vpb->DeviceObject;
    ObDereferenceObject(real);
    recorder = std::make_unique<Recorder>();
    ASSERT_EQ(recorder->Attach(volume), STATUS_SUCCESS);
    view = std::make_unique<zv::FuseView>(options);
    ASSERT_EQ(view->Start(mount->path(), kVolume), STATUS_SUCCESS);
  }

  void TearDown() override {
    if (view != nullptr) {
      EXPECT_EQ(view->Stop(), STATUS_SUCCESS);
    }
    view.reset();
    if (recorder != nullptr) recorder->Detach();
    recorder.reset();
    if (source != nullptr) {
      EXPECT_EQ(zvnt::hostfs::DismountVolume(kVolume), STATUS_SUCCESS);
      EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_SUCCESS);
    }
    if (pool != nullptr) {
      EXPECT_EQ(pool->Describe(), "");  // no packet, MDL or name of the view's left behind
    }
  }

  std::string InView(const std::string& name) const { return mountPath + "/" + name; }
  std::string InSource(const std::string& name) const { return sourcePath + "/" + name; }

  zv::FuseViewOptions options;  // set by a derived fixture before SetUp
  std::string sourcePath, mountPath;  // as the mount table names them
  std::unique_ptr<TempDir> source, mount;
  std::unique_ptr<Recorder> recorder;
  std::unique_ptr<zv::FuseView> view;
  std::unique_ptr<zvnt::PoolSnapshot> pool;
};

TEST_F(FuseViewTest, ApplicationsReadWriteAndNameFilesThroughTheView) {
  const std::string big = Pattern(300 * 1024 + 17, 1);
  WriteAll(InSource("big.bin"), big);
  ASSERT_EQ(::mkdir(InSource("dir").c_str(), 0755), 0);
  WriteAll(InSource("dir/small.txt"), "small");

  EXPECT_EQ(ReadAll(InView("big.bin")), big);
  EXPECT_EQ(ReadAll(InView("dir/small.txt")), "small");
  struct stat viewed {}, real {};
  ASSERT_EQ(::stat(InView("big.bin").c_str(), &viewed), 0);
  ASSERT_EQ(::stat(InSource("big.bin").c_str(), &real), 0);
  EXPECT_EQ(viewed.st_ino, real.st_ino);
  EXPECT_EQ(viewed.st_size, real.st_size);
  EXPECT_EQ(viewed.st_mode, real.st_mode);
  EXPECT_EQ(viewed.st_mtim.tv_sec, real.st_mtim.tv_sec);

  // Write a new file, append to it, overwrite its middle, cut it.
  const int fd = ::open(InView("new.txt").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "hello world", 11), 11);
  ASSERT_EQ(::pwrite(fd, "W", 1, 6), 1);
  ASSERT_EQ(::ftruncate(fd, 9), 0);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(ReadAll(InSource("new.txt")), "hello Wor");
  ASSERT_EQ(::stat(InSource("new.txt").c_str(), &real), 0);
  EXPECT_EQ(real.st_mode & 07777, 0640u);
  EXPECT_EQ(::truncate(InView("new.txt").c_str(), 5), 0);
  EXPECT_EQ(ReadAll(InSource("new.txt")), "hello");
  EXPECT_EQ(::open(InView("new.txt").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640), -1);
  EXPECT_EQ(errno, EEXIST);
  const int appender = ::open(InView("new.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appender, 0);
  WriteAll(InSource("new.txt"), "hello, grown underneath");
  ASSERT_EQ(::write(appender, "!", 1), 1);
  ::close(appender);
  EXPECT_EQ(ReadAll(InSource("new.txt")), "hello, grown underneath!");
  ASSERT_EQ(::truncate(InView("new.txt").c_str(), 5), 0);

  // Names: rename (replacing, and refusing to where asked), unlink, mkdir, readdir, rmdir.
  EXPECT_EQ(::rename(InView("new.txt").c_str(), InView("dir/moved.txt").c_str()), 0);
  EXPECT_EQ(ReadAll(InSource("dir/moved.txt")), "hello");
  EXPECT_EQ(::renameat2(AT_FDCWD, InView("dir/moved.txt").c_str(), AT_FDCWD, InView("dir/small.txt").c_str(),
                        RENAME_NOREPLACE),
            -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::rename(InView("dir/moved.txt").c_str(), InView("dir/small.txt").c_str()), 0);
  EXPECT_EQ(ReadAll(InSource("dir/small.txt")), "hello");
  EXPECT_EQ(::rename(InView("dir").c_str(), InView("folder").c_str()), 0);
  EXPECT_EQ(ReadAll(InView("folder/small.txt")), "hello");
  EXPECT_EQ(::mkdir(InView("folder/sub").c_str(), 0750), 0);
  struct stat dirStat {};
  ASSERT_EQ(::stat(InSource("folder/sub").c_str(), &dirStat), 0);
  EXPECT_TRUE(S_ISDIR(dirStat.st_mode));
  EXPECT_EQ(dirStat.st_mode & 07777, 0750u);

  std::set<std::string> names;
  DIR* dir = ::opendir(InView("folder").c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "small.txt", "sub"}));

  EXPECT_EQ(::rmdir(InView("folder").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(::unlink(InView("folder/small.txt").c_str()), 0);
  EXPECT_EQ(::access(InSource("folder/small.txt").c_str(), F_OK), -1);
  EXPECT_EQ(::rmdir(InView("folder/sub").c_str()), 0);
  EXPECT_EQ(::rmdir(InView("folder").c_str()), 0);
  EXPECT_EQ(::access(InSource("folder").c_str(), F_OK), -1);
  EXPECT_EQ(::unlink(InView("missing").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FuseViewTest, ANameLongerThanACountedNameIsRefusedNotCutShort) {
  WriteAll(InSource("f"), "the short file");
  zv::ViewVolume volume(kVolume);
  const size_t device = std::u16string_view(kVolume).size();
  // Cut to 16 bits, the whole name's length would name "\f" on the volume.
  const std::string longer = "/f/" + std::string(32768 - 1, 'x');
  ASSERT_EQ((device + longer.size()) * 2 % 65536, (device + 2) * 2);
  const struct {
    std::string path;
    NTSTATUS status;
  } cases[] = {
      {longer, STATUS_NAME_TOO_LONG},
      {"/f/" + std::string(32768 - device - 3, 'x'), STATUS_NAME_TOO_LONG},  // the first length over
  };
  for (const auto& c : cases) {
    std::unique_ptr<zv::ViewHandle> handle;
    EXPECT_EQ(volume.Open(c.path, zv::ViewOpen{}, &handle), c.status) << c.path.size();
    EXPECT_EQ(handle, nullptr);
  }
  // Within the counted name, the volume itself says what it can hold.
  std::unique_ptr<zv::ViewHandle> handle;
  EXPECT_EQ(volume.Open("/" + std::string(300, 'x'), zv::ViewOpen{}, &handle), STATUS_NAME_TOO_LONG);
  EXPECT_EQ(volume.Open("/f", zv::ViewOpen{}, &handle), STATUS_SUCCESS);
}

// Linux names are bytes; one that is not UTF-8 has no exact wide spelling, and a spelling with U+FFFD in its place
// names another file.
TEST_F(FuseViewTest, ANameThatIsNotUtf8NamesNoOtherFile) {
  const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  struct Case {
    std::string broken;
    std::string lossy;  // each byte of a broken sequence as U+FFFD
  };
  const Case cases[] = {
      {"x\xFF", "x" + fffd},                                // a byte no sequence starts with
      {"x\xC0\xBD", "x" + fffd + fffd},                     // an overlong sequence
      {"x\xED\xA0\x80", "x" + fffd + fffd + fffd},        // half of a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.broken));
    WriteAll(InSource(c.lossy), "another file");
    struct stat st {};
    EXPECT_NE(ReadAll(InView(c.broken)), "another file");
    const int fd = ::open(InView(c.broken).c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(::stat(InView(c.broken).c_str(), &st), -1);
    EXPECT_EQ(ReadAll(InView(c.lossy)), "another file");  // its own name still leads to it
  }
  const int made = ::open(InView("y\xFF").c_str(), O_CREAT | O_WRONLY, 0644);
  if (made >= 0) ::close(made);
  EXPECT_EQ(made, -1);
  EXPECT_EQ(::access(InSource("y" + fffd).c_str(), F_OK), -1);
}

TEST_F(FuseViewTest, RemovingAFileHeldOpenFreesItsNameAtOnce) {
  WriteAll(InSource("held.txt"), "the old file");
  const int held = ::open(InView("held.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);

  ASSERT_EQ(::unlink(InView("held.txt").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(::access(InSource("held.txt").c_str(), F_OK), -1) << "the name stays until the last close";
  EXPECT_EQ(::access(InView("held.txt").c_str(), F_OK), -1);
  const int made = ::open(InView("held.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(made, 0) << "made again under the same name: " << std::strerror(errno);
  ASSERT_EQ(::write(made, "the new file", 12), 12);
  ::close(made);

  // The open of the removed file still has its bytes, and its close leaves the new file alone.
  char bytes[32] = {};
  ASSERT_EQ(::pread(held, bytes, sizeof bytes, 0), 12);
  EXPECT_EQ(std::string(bytes, 12), "the old file");
  ASSERT_EQ(::pwrite(held, "THE", 3, 0), 3);
  ::close(held);
  EXPECT_EQ(ReadAll(InSource("held.txt")), "the new file");
  EXPECT_EQ(ReadAll(InView("held.txt")), "the new file");
  EXPECT_EQ(::unlink(InView("held.txt").c_str()), 0);
  EXPECT_EQ(::access(InSource("held.txt").c_str(), F_OK), -1);
}

TEST_F(FuseViewTest, PageCacheMissesArriveAsPagingReadsAndDirectReadsAsNonCachedReads) {
  const std::string bytes = Pattern(64 * 1024, 2);
  WriteAll(InSource("data.bin"), bytes);
  recorder->Take();
  EXPECT_EQ(ReadAll(InView("data.bin")), bytes);
  std::vector<Seen> seen = recorder->Take();
  ULONG pagingBytes = 0, otherReads = 0;
  bool createdForUs = false;
  for (const Seen& s : seen) {
    if (s.major == IRP_MJ_READ) {
      if ((s.flags & IRP_PAGING_IO) && (s.flags & IRP_NOCACHE)) {
        pagingBytes += s.length;
      } else {
        ++otherReads;
      }
    }
    if (s.major == IRP_MJ_CREATE && s.requestor == static_cast<ULONG>(::getpid())) createdForUs = true;
  }
  EXPECT_GE(pagingBytes, bytes.size());
  EXPECT_EQ(otherReads, 0u);
  EXPECT_TRUE(createdForUs) << "opens carry the application's process";

  // O_DIRECT: aligned reads reach the volume as they are, non-cached and not paging.
  const int fd = ::open(InView("data.bin").c_str(), O_RDONLY | O_DIRECT);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  void* buffer = nullptr;
  ASSERT_EQ(::posix_memalign(&buffer, 4096, 8192), 0);
  recorder->Take();
  ASSERT_EQ(::pread(fd, buffer, 8192, 16384), 8192);
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + 16384, 8192), 0);
  ASSERT_EQ(::pread(fd, buffer, 8192, 16384), 8192);  // not served from a page cache either
  ::close(fd);
  std::free(buffer);
  ULONG nonCached = 0;
  for (const Seen& s : recorder->Take()) {
    if (s.major != IRP_MJ_READ) continue;
    EXPECT_EQ(s.flags & IRP_PAGING_IO, 0u);
    EXPECT_NE(s.flags & IRP_NOCACHE, 0u);
    EXPECT_EQ(s.length, 8192u);
    ++nonCached;
  }
  EXPECT_EQ(nonCached, 2u);
}

TEST_F(FuseViewTest, PageCacheMissesOfCachedOpensTryFastIoFirstAndDirectReadsNever) {
  const std::string bytes = Pattern(64 * 1024 + 100, 3);
  WriteAll(InSource("fast.bin"), bytes);
  auto readsOf = [](const std::vector<Seen>& seen) {
    ULONG reads = 0;
    for (const Seen& s : seen) reads += s.major == IRP_MJ_READ;
    return reads;
  };

  recorder->ServeFast(bytes);
  recorder->Take();
  recorder->TakeFastReads();
  EXPECT_TRUE(ReadAll(InView("fast.bin")) == bytes);
  EXPECT_GE(recorder->TakeFastReads(), 1u);
  EXPECT_EQ(readsOf(recorder->Take()), 0u) << "a read served fast builds no packet";

  // Declined: the paging read brings the same bytes. A new name, so that no page of the first is kept.
  WriteAll(InSource("declined.bin"), bytes);
  recorder->ServeFast(std::nullopt);
  recorder->Take();
  EXPECT_TRUE(ReadAll(InView("declined.bin")) == bytes);
  EXPECT_GE(recorder->TakeFastReads(), 1u);
  EXPECT_GE(readsOf(recorder->Take()), 1u);

  recorder->ServeFast(std::string(bytes.size(), 'F'));  // would show in the bytes if it were asked
  recorder->TakeFastReads();
  const int fd = ::open(InView("fast.bin").c_str(), O_RDONLY | O_DIRECT);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  void* buffer = nullptr;
  ASSERT_EQ(::posix_memalign(&buffer, 4096, 8192), 0);
  ASSERT_EQ(::pread(fd, buffer, 8192, 8192), 8192);
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + 8192, 8192), 0);
  ::close(fd);
  std::free(buffer);
  EXPECT_EQ(recorder->TakeFastReads(), 0u);
}

TEST_F(FuseViewTest, FileChangedUnderneathIsReadFreshAtItsNextOpenOrWhenInvalidated) {
  WriteAll(InSource("f.txt"), "first version");
  EXPECT_EQ(ReadAll(InView("f.txt")), "first version");
  WriteAll(InSource("f.txt"), "other version");  // same size, written underneath
  EXPECT_EQ(ReadAll(InView("f.txt")), "other version");
  WriteAll(InSource("f.txt"), "a longer third version");
  EXPECT_EQ(ReadAll(InView("f.txt")), "a longer third version");

  // A file held open: the watcher's invalidation drops the pages under the open.
  const int fd = ::open(InView("f.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[64] = {};
  ASSERT_EQ(::pread(fd, buffer, sizeof(buffer), 0), 22);
  WriteAll(InSource("f.txt"), "changed while open....");
  struct stat st {};
  ASSERT_EQ(::stat(InSource("f.txt").c_str(), &st), 0);
  EXPECT_EQ(view->InvalidateFile(st.st_ino), STATUS_SUCCESS);
  ASSERT_EQ(::pread(fd, buffer, sizeof(buffer), 0), 22);
  EXPECT_EQ(std::string(buffer, 22), "changed while open....");
  WriteAll(InSource("f.txt"), "changed again.........");  // and when the watch lost track of what changed
  EXPECT_EQ(view->InvalidateAll(), STATUS_SUCCESS);
  ASSERT_EQ(::pread(fd, buffer, sizeof(buffer), 0), 22);
  EXPECT_EQ(std::string(buffer, 22), "changed again.........");
  ::close(fd);
}

// Starts `steps` as the unprivileged user `uid` in a child process.
pid_t StartAs(uid_t uid, const std::function<int()>& steps) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(60);  // a view that stopped answering ends the child, not the test
    ::umask(0);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(99);
    ::_exit(steps());
  }
  return child;
}

int ExitOf(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Runs `steps` as an unprivileged user in a child process; the number of the first step that failed, or 0.
int AsNobody(const std::function<int()>& steps) { return ExitOf(StartAs(65534, steps)); }

TEST_F(FuseViewTest, TheKernelChecksPermissionsAndNewFilesBelongToTheirCreator) {
  for (const std::string& dir : {sourcePath, mountPath}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  WriteAll(InSource("open"), "for all");
  ASSERT_EQ(::chmod(InSource("open").c_str(), 0644), 0);
  WriteAll(InSource("secret"), "root only");
  ASSERT_EQ(::chmod(InSource("secret").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(InSource("shared").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(InSource("shared").c_str(), 0777), 0);
  const std::string open = InView("open"), secret = InView("secret"), mine = InView("shared/mine");
  EXPECT_EQ(AsNobody([&] {
              if (ReadAll(open) != "for all") return 1;
              if (::open(secret.c_str(), O_RDONLY) != -1 || errno != EACCES) return 1;
              const int fd = ::open(mine.c_str(), O_CREAT | O_WRONLY, 0640);
              if (fd < 0 || ::write(fd, "mine", 4) != 4 || ::close(fd) != 0) return 2;
              if (::chmod(mine.c_str(), 0604) != 0) return 3;
              if (::chown(mine.c_str(), 0, 0) != -1 || errno != EPERM) return 4;
              return 0;
            }),
            0);
  struct stat st {};
  ASSERT_EQ(::stat(InSource("shared/mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(::chown(mine.c_str(), 1234, 5678), 0);  // root may
  ASSERT_EQ(::stat(InSource("shared/mine").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// A folder is read as the kernel asks for it: whoever holds many opens of a large folder costs the view little
// memory, and the listing stays whole and in order, also when the reader goes back to where it was.
TEST_F(FuseViewTest, OpenFoldersHoldLittleOfALargeListingAndListItWhole) {
  constexpr int kNames = 8000;
  ASSERT_EQ(::mkdir(InSource("large").c_str(), 0755), 0);
  std::set<std::string> made;
  for (int i = 0; i < kNames; ++i) {
    char name[256];
    std::snprintf(name, sizeof(name), "%0200d", i);  // long names, so the listing weighs megabytes
    const int fd = ::open((InSource("large") + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    made.insert(name);
  }
  const auto heap = [] { return ::mallinfo2().uordblks; };
  const size_t before = heap();
  std::vector<DIR*> held;
  for (int i = 0; i < 20; ++i) {
    DIR* dir = ::opendir(InView("large").c_str());
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(::readdir(dir), nullptr);  // the first entries, as a reader that goes no further
    held.push_back(dir);
  }
  EXPECT_LT(heap() - before, size_t{8} << 20);
  for (DIR* dir : held) ::closedir(dir);

  DIR* dir = ::opendir(InView("large").c_str());
  ASSERT_NE(dir, nullptr);
  std::set<std::string> listed;
  long mark = -1;
  std::string marked;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    EXPECT_TRUE(listed.insert(entry->d_name).second) << entry->d_name << " listed twice";
    if (listed.size() == kNames / 2) {
      mark = ::telldir(dir);
      marked = "";
    } else if (mark != -1 && marked.empty()) {
      marked = entry->d_name;  // the entry after the mark
    }
  }
  EXPECT_EQ(listed, made);
  ASSERT_NE(mark, -1);
  ::seekdir(dir, mark);
  const dirent* again = ::readdir(dir);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->d_name, marked);
  ::closedir(dir);
}

// Readers with a smaller buffer than the kernel's request (musl, busybox, rm -r) take part of each reply and ask
// again from the first entry they did not take: they get every name once, also when they remove each name they
// are given before asking for more.
TEST_F(FuseViewTest, AReaderWithASmallBufferGetsEveryNameOnceAndCanEmptyTheFolder) {
  constexpr int kNames = 300;
  ASSERT_EQ(::mkdir(InSource("many").c_str(), 0755), 0);
  std::set<std::string> made;
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "file-" + std::to_string(i);
    WriteAll(InSource("many/" + name), "");
    made.insert(name);
  }
  // Lists the folder with 2048-byte reads; `each` is given every name but "." and "..".
  const auto list = [&](const std::function<void(int, const char*)>& each) {
    const int fd = ::open(InView("many").c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    alignas(8) char buffer[2048];
    long got;
    while ((got = ::syscall(SYS_getdents64, fd, buffer, sizeof(buffer))) > 0) {
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) each(fd, entry->d_name);
        at += entry->d_reclen;
      }
    }
    ::close(fd);
    return got == 0;
  };
  std::multiset<std::string> listed;
  ASSERT_TRUE(list([&](int, const char* name) { listed.insert(name); }));
  EXPECT_EQ(listed, std::multiset<std::string>(made.begin(), made.end()));

  ASSERT_TRUE(list([&](int fd, const char* name) { EXPECT_EQ(::unlinkat(fd, name, 0), 0) << name; }));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(InSource("many"))) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left.size(), 0u) << "left, of " << kNames << ": " << left.size();
}

// With attributes kept, as the daemon keeps them under a watch, the kernel checks a held folder's rights as they
// were. A folder renamed behind the view, with another one put in its place, leaves the held folder leading
// nowhere: never into the newcomer, whose rights the kernel did not check.
class FuseViewKeptAttributesTest : public FuseViewTest {
 protected:
  FuseViewKeptAttributesTest() { options.AttributeTimeout = 600; }
};

TEST_F(FuseViewKeptAttributesTest, AHeldFolderNeverLeadsIntoTheFolderThatTookItsName) {
  for (const std::string& dir : {sourcePath, mountPath}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(InSource("pub").c_str(), 0755), 0);
  ASSERT_EQ(::chown(InSource("pub").c_str(), 65534, 65534), 0);
  WriteAll(InSource("pub/x"), "public");
  ASSERT_EQ(::mkdir(InSource("closed").c_str(), 0700), 0);
  WriteAll(InSource("closed/x"), "closed");
  WriteAll(InSource("closed/only-here"), "closed too");
  for (const char* name : {"pub/x", "closed/x", "closed/only-here"}) ASSERT_EQ(::chmod(InSource(name).c_str(), 0644), 0);
  const int held = ::open(InView("pub").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(held, &st), 0);  // the kernel keeps the folder's attributes from here on
  ASSERT_EQ(::rename(InSource("pub").c_str(), InSource("pub.old").c_str()), 0);
  ASSERT_EQ(::rename(InSource("closed").c_str(), InSource("pub").c_str()), 0);
  // One bit for each way into the closed folder that worked.
  EXPECT_EQ(AsNobody([&] {
              int entered = 0;
              if (::openat(held, "x", O_RDONLY) >= 0) entered |= 1;  // a file of the closed folder
              if (::openat(held, ".", O_RDONLY | O_DIRECTORY) >= 0) entered |= 2;  // its names
              if (::fchmod(held, 0777) == 0) entered |= 4;  // the closed folder opened to everyone
              if (::mkdirat(held, "planted", 0777) == 0) entered |= 8;
              return entered;
            }),
            0);
  ::close(held);
  ASSERT_EQ(::stat(InSource("pub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(std::filesystem::exists(InSource("pub/planted")));
  EXPECT_EQ(ReadAll(InView("pub.old/x")), "public");  // the held folder under its new name
}

// Every open through a view holds one of the daemon's descriptors: a user holding many leaves the others theirs.
class FuseViewOpenQuotaTest : public FuseViewTest {
 protected:
  FuseViewOpenQuotaTest() { options.Opens = std::make_shared<zv::ViewOpenQuota>(2, 3); }
};

TEST_F(FuseViewOpenQuotaTest, AUserHoldsNoMoreOpensThanTheBoundAndRootAndOthersKeepTheirs) {
  for (const std::string& dir : {sourcePath, mountPath}) ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  WriteAll(InSource("f"), "for all");
  ASSERT_EQ(::chmod(InSource("f").c_str(), 0666), 0);
  const std::string file = InView("f"), folder = InView("."), made = InView("made");
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The first user holds a file and a folder, all a user may; a third open, of either kind, is refused.
  const pid_t holder = StartAs(65534, [&] {
    if (::open(file.c_str(), O_RDONLY) < 0 || ::open(folder.c_str(), O_RDONLY | O_DIRECTORY) < 0) return 1;
    if (::open(file.c_str(), O_RDONLY) != -1 || errno != ENFILE) return 2;
    if (::open(made.c_str(), O_CREAT | O_WRONLY, 0644) != -1 || errno != ENFILE) return 3;
    char byte = 0;
    if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) return 4;
    return 0;
  });
  // The child's ends are its own: a child that ends early leaves the read at the end of the pipe.
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the first user ended with " << ExitOf(holder);
  // Another user gets what is left of the bound of all users; root is not bound.
  EXPECT_EQ(ExitOf(StartAs(65533, [&] {
              const int fd = ::open(file.c_str(), O_RDONLY);
              if (fd < 0) return 1;
              if (::open(file.c_str(), O_RDONLY) != -1 || errno != ENFILE) return 2;
              return ::close(fd) == 0 ? 0 : 3;
            })),
            0);
  std::vector<int> roots;
  for (int i = 0; i < 8; ++i) roots.push_back(::open(file.c_str(), O_RDONLY));
  for (int fd : roots) EXPECT_GE(fd, 0);
  for (int fd : roots) ::close(fd);
  ASSERT_EQ(::write(release[1], &byte, 1), 1);
  EXPECT_EQ(ExitOf(holder), 0);
  // Closed opens count no more, once the kernel has told the view (it does so after the close returned).
  EXPECT_EQ(AsNobody([&] {
              for (int tries = 0; tries < 3000; ++tries) {
                const int one = ::open(file.c_str(), O_RDONLY);
                const int two = ::open(made.c_str(), O_CREAT | O_WRONLY, 0644);
                if (one >= 0 && two >= 0) return 0;
                if ((one < 0 && errno != ENFILE) || (two < 0 && errno != ENFILE)) return 1;
                if (one >= 0) ::close(one);
                ::usleep(10000);
              }
              return 2;
            }),
            0);
  ::close(ready[0]);
  ::close(release[1]);
}

// Links in the source show as links: the kernel follows them itself, with the caller's rights, so a link
// leads nobody into a folder closed to them.
class FuseViewLinksTest : public FuseViewTest {
 protected:
  void SetUp() override {
    FuseViewTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const std::string& dir : {sourcePath, mountPath}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    MakeFolder("private", 0700);
    MakeFile("private/secret", "root only", 0644);
    MakeFile("private/open", "kept whole", 0666);
    MakeFolder("pub", 0755);
    MakeFile("pub/data", "for everyone", 0644);
    MakeFolder("shared", 0777);
  }

  void MakeFolder(const std::string& name, mode_t mode) {
    ASSERT_EQ(::mkdir(InSource(name).c_str(), mode), 0);
    ASSERT_EQ(::chmod(InSource(name).c_str(), mode), 0);
  }
  void MakeFile(const std::string& name, const std::string& bytes, mode_t mode) {
    WriteAll(InSource(name), bytes);
    ASSERT_EQ(::chmod(InSource(name).c_str(), mode), 0);
  }
  // A link that an unprivileged user made in the shared folder.
  void MakeLink(const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), InSource(name).c_str()), 0);
    ASSERT_EQ(::lchown(InSource(name).c_str(), 65534, 65534), 0);
  }
};

TEST_F(FuseViewLinksTest, ALinkIntoAClosedFolderOpensNothingThere) {
  MakeLink("shared/peek", "../private/secret");
  MakeLink("shared/cut", "../private/open");
  const std::string peek = InView("shared/peek"), cut = InView("shared/cut");
  EXPECT_EQ(AsNobody([&] {
              if (::open(peek.c_str(), O_RDONLY) != -1 || errno != EACCES) return 1;
              if (::open(cut.c_str(), O_WRONLY | O_TRUNC) != -1 || errno != EACCES) return 2;
              if (::truncate(cut.c_str(), 0) != -1 || errno != EACCES) return 3;
              return 0;
            }),
            0);
  EXPECT_EQ(ReadAll(InSource("private/open")), "kept whole");
  EXPECT_EQ(ReadAll(peek), "root only");  // root may go there, through the same link
}

TEST_F(FuseViewLinksTest, ALinkShowsAsItselfAndLeadsToItsTarget) {
  MakeLink("shared/data", "../pub/data");
  const std::string link = InView("shared/data");
  struct stat own {}, target {};
  ASSERT_EQ(::lstat(link.c_str(), &own), 0);
  EXPECT_TRUE(S_ISLNK(own.st_mode));
  EXPECT_EQ(own.st_size, 11);
  EXPECT_EQ(own.st_uid, 65534u);
  ASSERT_EQ(::stat(link.c_str(), &target), 0);
  EXPECT_TRUE(S_ISREG(target.st_mode));
  EXPECT_EQ(target.st_uid, 0u);
  char text[64] = {};
  EXPECT_EQ(::readlink(link.c_str(), text, sizeof(text)), 11);
  EXPECT_STREQ(text, "../pub/data");
  EXPECT_EQ(AsNobody([&] { return ReadAll(link) == "for everyone" ? 0 : 1; }), 0);
  char none[8];
  EXPECT_EQ(::readlink(InView("pub/data").c_str(), none, sizeof(none)), -1);
  EXPECT_EQ(errno, EINVAL);
  // Removing or renaming the link touches the link, never its target.
  ASSERT_EQ(::rename(link.c_str(), InView("shared/moved").c_str()), 0);
  ASSERT_EQ(::unlink(InView("shared/moved").c_str()), 0);
  EXPECT_EQ(ReadAll(InSource("pub/data")), "for everyone");
}

// lchown and utimensat(AT_SYMLINK_NOFOLLOW) change the link itself, as on a plain file system; its target stays.
TEST_F(FuseViewLinksTest, OwnerAndTimesOfALinkChangeTheLinkItself) {
  MakeLink("shared/data", "../pub/data");
  const std::string link = InView("shared/data");
  struct stat before {};
  ASSERT_EQ(::stat(InSource("pub/data").c_str(), &before), 0);

  ASSERT_EQ(::lchown(link.c_str(), 1234, 5678), 0) << std::strerror(errno);
  const struct timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << std::strerror(errno);

  for (const std::string& seen : {InSource("shared/data"), link}) {
    struct stat own {};
    ASSERT_EQ(::lstat(seen.c_str(), &own), 0);
    EXPECT_TRUE(S_ISLNK(own.st_mode)) << seen;
    EXPECT_EQ(own.st_uid, 1234u) << seen;
    EXPECT_EQ(own.st_gid, 5678u) << seen;
    EXPECT_EQ(own.st_atim.tv_sec, 1000000000) << seen;
    EXPECT_EQ(own.st_mtim.tv_sec, 1200000000) << seen;
  }
  struct stat after {};
  ASSERT_EQ(::stat(InSource("pub/data").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // The kernel's own checks still hold: nobody may not give away a link that is not theirs.
  EXPECT_EQ(AsNobody([&] { return ::lchown(link.c_str(), 65534, 65534) == -1 && errno == EPERM ? 0 : 1; }), 0);
}

TEST_F(FuseViewLinksTest, ARelativeLinkToAFolderListsTheFolder) {
  MakeLink("shared/folder", "../pub");
  std::set<std::string> names;
  DIR* dir = ::opendir(InView("shared/folder").c_str());
  ASSERT_NE(dir, nullptr) << std::strerror(errno);
  while (const dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
  ::closedir(dir);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "data"}));
  EXPECT_EQ(ReadAll(InView("shared/folder/data")), "for everyone");

  // Listed as what it is, so that a walk of the tree does not take it for a folder or a file of its own.
  DIR* shared = ::opendir(InView("shared").c_str());
  ASSERT_NE(shared, nullptr) << std::strerror(errno);
  unsigned char type = DT_UNKNOWN;
  while (const dirent* entry = ::readdir(shared))
    if (std::string(entry->d_name) == "folder") type = entry->d_type;
  ::closedir(shared);
  EXPECT_EQ(type, DT_LNK);
}

// ln -s through the view: the link holds its target as given, belongs to its maker and leads where it says.
TEST_F(FuseViewLinksTest, ASymbolicLinkMadeThroughTheViewHoldsItsTargetAndBelongsToItsMaker) {
  const std::string mine = InView("shared/mine"), closed = InView("pub/mine"), taken = InView("pub/data");
  EXPECT_EQ(AsNobody([&] {
              if (::symlink("../pub/data", mine.c_str()) != 0) return 1;
              if (ReadAll(mine) != "for everyone") return 2;
              if (::symlink("elsewhere", mine.c_str()) != -1 || errno != EEXIST) return 3;
              if (::symlink("../pub/data", closed.c_str()) != -1 || errno != EACCES) return 4;
              return 0;
            }),
            0);
  for (const std::string& seen : {InSource("shared/mine"), mine}) {
    struct stat own {};
    ASSERT_EQ(::lstat(seen.c_str(), &own), 0) << seen;
    EXPECT_TRUE(S_ISLNK(own.st_mode)) << seen;
    EXPECT_EQ(own.st_uid, 65534u) << seen;
    EXPECT_EQ(own.st_gid, 65534u) << seen;
    EXPECT_EQ(own.st_size, 11) << seen;
    char text[64] = {};
    EXPECT_EQ(::readlink(seen.c_str(), text, sizeof(text)), 11) << seen;
    EXPECT_STREQ(text, "../pub/data") << seen;
  }
  EXPECT_EQ(::access(InSource("pub/mine").c_str(), F_OK), -1);

  // Root's links: a relative one inside the view, and one whose target text is odd and leads nowhere.
  ASSERT_EQ(::symlink("data", InView("pub/alias").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(ReadAll(InView("pub/alias")), "for everyone");
  const std::string odd = "..//pub/./later\\name";
  ASSERT_EQ(::symlink(odd.c_str(), InView("pub/later").c_str()), 0) << std::strerror(errno);
  char text[64] = {};
  EXPECT_EQ(::readlink(InSource("pub/later").c_str(), text, sizeof(text)), static_cast<ssize_t>(odd.size()));
  EXPECT_EQ(std::string(text), odd);
  // A name that is taken stays what it was.
  EXPECT_EQ(::symlink("elsewhere", taken.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadAll(InSource("pub/data")), "for everyone");
  // Pipes and devices have no place on a volume, and say so.
  EXPECT_EQ(::mkfifo(InView("pub/pipe").c_str(), 0644), -1);
  EXPECT_EQ(errno, EPERM);
}

// ln through the view: both names are one file, so a write through either is read through the other.
TEST_F(FuseViewLinksTest, AHardLinkMadeThroughTheViewIsTheSameFileUnderBothNames) {
  const std::string first = InView("pub/data"), second = InView("shared/second");
  ASSERT_EQ(ReadAll(first), "for everyone");  // its pages are in the kernel's cache now
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0) << std::strerror(errno);
  struct stat one {}, two {};
  ASSERT_EQ(::stat(first.c_str(), &one), 0);
  ASSERT_EQ(::stat(second.c_str(), &two), 0);
  EXPECT_EQ(two.st_ino, one.st_ino);
  EXPECT_EQ(two.st_nlink, 2u);
  EXPECT_EQ(ReadAll(second), "for everyone");
  WriteAll(second, "rewritten through the second name");
  EXPECT_EQ(ReadAll(first), "rewritten through the second name");
  EXPECT_EQ(ReadAll(InSource("pub/data")), "rewritten through the second name");
  ASSERT_EQ(::stat(InSource("shared/second").c_str(), &two), 0);
  ASSERT_EQ(::stat(InSource("pub/data").c_str(), &one), 0);
  EXPECT_EQ(two.st_ino, one.st_ino);

  EXPECT_EQ(::link(first.c_str(), second.c_str()), -1);  // the name is taken
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::link(InView("pub").c_str(), InView("shared/folder").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::link(first.c_str(), InSource("away").c_str()), -1);  // out of the view
  EXPECT_EQ(errno, EXDEV);
}

TEST_F(FuseViewTest, StopUnmountsAndTheViewCanStartAgain) {
  EXPECT_EQ(view->Start(mount->path(), kVolume), STATUS_INVALID_DEVICE_STATE);
  zv::FuseView other;
  EXPECT_EQ(other.Start(mount->path(), u"\\Device\\NoSuchVolume"), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_FALSE(other.Running());
  WriteAll(InSource("kept.txt"), "kept");
  EXPECT_TRUE(Mounted(mountPath));
  EXPECT_EQ(view->Stop(), STATUS_SUCCESS);
  EXPECT_FALSE(view->Running());
  EXPECT_FALSE(Mounted(mountPath));
  EXPECT_EQ(::access(InView("kept.txt").c_str(), F_OK), -1);
  ASSERT_EQ(view->Start(mount->path(), kVolume), STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(InView("kept.txt")), "kept");
}

TEST_F(FuseViewTest, AViewMountedOverItsOwnSourceServesTheSourceBeneath) {
  ASSERT_EQ(view->Stop(), STATUS_SUCCESS);
  WriteAll(InSource("own.txt"), "beneath the view");
  ASSERT_EQ(view->Start(source->path(), kVolume), STATUS_SUCCESS);
  EXPECT_TRUE(Mounted(sourcePath));
  EXPECT_EQ(ReadAll(InSource("own.txt")), "beneath the view");  // now through the view
  WriteAll(InSource("made.txt"), "through the view");
  EXPECT_EQ(ReadAll(InSource("made.txt")), "through the view");
  EXPECT_EQ(view->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(ReadAll(InSource("made.txt")), "through the view");  // and on the directory itself
}

}  // namespace
}  // namespace zvtest
