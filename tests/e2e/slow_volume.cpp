/*
 * Builds an ext4 file system in an image file, mounts it through a loop device and limits how fast
 * chosen processes may read from it. The constructor does the whole setup, and a failure leaves
 * the reason as text in m_reason. Mounting and throttling succeed separately: the volume can be
 * mounted with no limits in force, and then m_group is empty. The limits bind only processes that
 * Throttle moved into the control group.
 */
#include "tests/e2e/slow_volume.h"

#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testsupport/child_process.h"

namespace zvtest {
namespace {

using zv::UniqueFd;

// A spinning disk's random reads; enough that reads through a view keep the volume busy for a measurable time.
constexpr unsigned kReadsPerSecond = 150;
// 52,428,800 bytes. At 150 reads a second this limit bites only when reads average more than about
// 349,525 bytes; smaller ones meet the read count first.
constexpr unsigned kBytesPerSecond = 50u << 20;
constexpr int kLoopTries = 8;


std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The stream buffers the text, so a value the kernel refuses shows as an error only after the
// flush; without it the result would be true too early.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string MakeFsProgram() {
  for (const char* program : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
    if (::access(program, X_OK) == 0) return program;
  return "";
}

// Compares whole words, so "io" is not found inside "blkio".
bool HasController(const std::string& controllers, const std::string& name) {
  std::istringstream in(controllers);
  for (std::string word; in >> word;)
    if (word == name) return true;
  return false;
}

}  // namespace

SlowVolume::SlowVolume(const std::string& image, const std::string& mountPoint, std::uint64_t sizeBytes)
    : m_mountPoint(mountPoint) {
  m_mounted = Mount(image, sizeBytes);
}

SlowVolume::~SlowVolume() {
  // A control group that still holds processes cannot be removed, so they go back to the parent
  // first.
  if (!m_group.empty()) {
    std::ifstream procs(m_group + "/cgroup.procs");
    for (std::string pid; procs >> pid;) WriteText(m_parent + "/cgroup.procs", pid);
    ::rmdir(m_group.c_str());
  }
  // A volume still in use refuses the plain unmount; the lazy one detaches it from the tree at
  // once and finishes when the last user is gone.
  if (m_mounted && ::umount2(m_mountPoint.c_str(), 0) != 0) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
}

bool SlowVolume::Mount(const std::string& image, std::uint64_t sizeBytes) {
  const std::string mkfs = MakeFsProgram();
  if (mkfs.empty()) {
    m_reason = "no mkfs.ext4";
    return false;
  }
  {
    UniqueFd file(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0 || ::ftruncate(file.get(), static_cast<off_t>(sizeBytes)) != 0) {
      m_reason = Errno(image);
      return false;
    }
  }
  // -F lets mkfs work on a regular file instead of a block device.
  if (ChildProcess(mkfs, {"-q", "-F", image}).Wait(std::chrono::seconds(60)) != 0) {
    m_reason = "mkfs.ext4 failed";
    return false;
  }
  UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  UniqueFd file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (control.get() < 0 || file.get() < 0) {
    m_reason = Errno("/dev/loop-control");
    return false;
  }
  // Another process may take the free device between the question and the attach: ask again.
  for (int attempt = 0; attempt < kLoopTries; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) break;
    const std::string device = "/dev/loop" + std::to_string(number);
    UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (loop.get() < 0) {
      m_reason = Errno(device);
      return false;
    }
    if (::ioctl(loop.get(), LOOP_SET_FD, file.get()) != 0) {
      if (errno == EBUSY) continue;
      break;
    }
    // The mount keeps the device open after the descriptors here close on return, so the automatic
    // release waits for the unmount.
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;  // the device lets go of the image when it is unmounted
    struct stat st {};
    if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0 || ::fstat(loop.get(), &st) != 0 ||
        ::mount(device.c_str(), m_mountPoint.c_str(), "ext4", 0, nullptr) != 0) {
      m_reason = Errno("mount " + device);
      ::ioctl(loop.get(), LOOP_CLR_FD, 0);
      return false;
    }
    // A failure in here does not undo the mount.
    MakeGroup(st.st_rdev);
    return true;
  }
  m_reason = Errno("no free loop device");
  return false;
}

void SlowVolume::MakeGroup(dev_t device) {
  // Major 7 and minor 3 give "7:3", the form in which both control group versions name a device.
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  const std::string name = "/zv-e2e-slow-" + std::to_string(::getpid()) + "-" + std::to_string(minor(device));
  std::string controllers;
  std::getline(std::ifstream("/sys/fs/cgroup/cgroup.controllers"), controllers);
  if (::access("/sys/fs/cgroup/blkio/cgroup.procs", W_OK) == 0) {
    m_parent = "/sys/fs/cgroup/blkio";
    if (::mkdir((m_parent + name).c_str(), 0755) != 0) {
      m_reason = Errno("mkdir " + m_parent + name);
      return;
    }
    m_group = m_parent + name;
    if (WriteText(m_group + "/blkio.throttle.read_iops_device", id + " " + std::to_string(kReadsPerSecond)) &&
        WriteText(m_group + "/blkio.throttle.read_bps_device", id + " " + std::to_string(kBytesPerSecond)))
      return;
  } else if (HasController(controllers, "io")) {
    m_parent = "/sys/fs/cgroup";
    // The result is not checked: if the controller stays off for child groups, the write to io.max
    // below fails and reports it.
    WriteText(m_parent + "/cgroup.subtree_control", "+io");
    if (::mkdir((m_parent + name).c_str(), 0755) != 0) {
      m_reason = Errno("mkdir " + m_parent + name);
      return;
    }
    m_group = m_parent + name;
    if (WriteText(m_group + "/io.max", id + " riops=" + std::to_string(kReadsPerSecond) +
                                           " rbps=" + std::to_string(kBytesPerSecond)))
      return;
  } else {
    m_reason = "no cgroup I/O controller: reads are not throttled";
    return;
  }
  // Reached from either branch when a limit was refused. Clearing m_group makes Throttle return
  // false and the destructor skip the group.
  m_reason = "the I/O controller refused the limits: reads are not throttled";
  ::rmdir(m_group.c_str());
  m_group.clear();
}

bool SlowVolume::Throttle(pid_t pid) {
  return !m_group.empty() && WriteText(m_group + "/cgroup.procs", std::to_string(pid));
}

}  // namespace zvtest
