/*
 * Lists the host's disks for the eject dialogue and carries out an eject through three helpers
 * joined by short-circuit conditions, so each step runs only after the one before it succeeded.
 * Volumes and block devices meet in one disk number: DiskNumber makes it from a major and minor
 * pair, and HostVolumeDisks gives it for a volume. RequestEject keeps the list of released
 * volumes, which is what allows a failed eject to be rolled back.
 */
#include "controlpanel/host_device_eject.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "driver/control_codes.h"
#include "platform/base/unique_fd.h"
#include "platform/host/block_disk.h"
#include "platform/host/mount_info.h"
#include "platform/host/volume_disks.h"
#include "platform/host/volume_release_request.h"
#include "platform/win32/device_io.h"
#include "platform/win32/system_restart.h"

namespace zv {
namespace {

constexpr auto kPowerOffLimit = std::chrono::seconds(30);

bool IsFloppyName(const std::string& name) { return name.compare(0, 2, "fd") == 0; }

// NoSuchVolume does not stop an eject, since nothing is held, but such a volume is not recorded
// for taking back. Only Refused ends the release.
enum class DaemonAnswer { Done, NoSuchVolume, Refused };

// One of the daemon's volume requests; a daemon that does not run holds no volume.
DaemonAnswer AskDaemon(ULONG code, const std::u16string& device) {
  HANDLE control = CreateFileW(ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (control == INVALID_HANDLE_VALUE) return DaemonAnswer::NoSuchVolume;
  DWORD returned = 0;
  // The name goes out as bytes without a terminating null: 10 characters make 20 bytes.
  const BOOL done = DeviceIoControl(control, code, const_cast<char16_t*>(device.data()),
                                    static_cast<DWORD>(device.size() * sizeof(char16_t)), nullptr, 0, &returned,
                                    nullptr);
  // Read before CloseHandle, which could overwrite the thread's last error.
  const DWORD error = done ? ERROR_SUCCESS : GetLastError();
  CloseHandle(control);
  if (done) return DaemonAnswer::Done;
  return error == ERROR_FILE_NOT_FOUND ? DaemonAnswer::NoSuchVolume : DaemonAnswer::Refused;
}

// Needs both the runtime directory and the client program, because TakeAway works by running
// udisksctl.
bool UdisksRuns() {
  return ::access("/run/udisks2", F_OK) == 0 &&
         (::access("/usr/bin/udisksctl", X_OK) == 0 || ::access("/bin/udisksctl", X_OK) == 0);
}

}  // namespace

bool MayUnmountFileSystems() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of this interface returns 64 capabilities in two 32-bit words, so the array must
  // have both. The index and mask macros pick the word and bit. The effective set counts, so a
  // root process stripped of the capability gets false.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

HostDeviceEjectSystem::HostDeviceEjectSystem(VolumeMap map, std::string hostRoot)
    : m_map(std::move(map)), m_root(std::move(hostRoot)) {}

std::optional<std::int32_t> HostDeviceEjectSystem::VolumeDeviceNumber(std::u16string_view deviceName) {
  const VolumeMapEntry* volume = m_map.FindByDevice(deviceName);
  struct stat st {};
  if (volume == nullptr || ::stat((m_root + volume->directory).c_str(), &st) != 0) return std::nullopt;
  const std::optional<VolumeDisk> disk = HostVolumeDisks(m_map, m_root).DiskOfVolume(deviceName);
  // A volume whose own file system went lies on the one below: never the system's disk.
  if (!disk || disk->systemVolume) return std::nullopt;
  return disk->number;
}

// nullopt means that the block device directory could not be opened; an empty vector means that it
// holds no disk of this class.
std::optional<std::vector<DeviceEjectSystem::DeviceInterface>> HostDeviceEjectSystem::PresentInterfaces(
    DeviceInterfaceClass interfaceClass) {
  const std::string sys = m_root + "/sys";
  std::error_code ec;
  std::filesystem::directory_iterator it(sys + "/class/block", ec);
  if (ec) return std::nullopt;
  std::vector<DeviceInterface> found;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (std::filesystem::exists(entry.path() / "partition", ec)) continue;  // disks only
    // Compares two truth values: the floppy class keeps only "fd" names, the other class only the
    // rest.
    if (IsFloppyName(name) != (interfaceClass == DeviceInterfaceClass::Floppy)) continue;
    DeviceInterface device{name, std::nullopt};
    // A disk whose number cannot be read is still listed, but without a number.
    if (const auto number = BlockDeviceNumber(name, sys)) device.deviceNumber = DiskNumber(number->first, number->second);
    found.push_back(std::move(device));
  }
  return found;
}

bool HostDeviceEjectSystem::RequestEject(const std::string& instance) {
  const auto number = BlockDeviceNumber(instance, m_root + "/sys");
  if (!number) return false;
  std::vector<std::u16string> released;
  // ReleaseVolumesOn fills the list even when it fails. If the third of three volumes refuses, the
  // first two are in it and are taken back below.
  if (ReleaseVolumesOn(DiskNumber(number->first, number->second), &released) && UnmountFileSystemsOn(instance) &&
      TakeAway(instance)) {
    return true;
  }
  // The device stays: so do its volumes. One whose file system is gone already stays let go of.
  for (const std::u16string& volume : released) AskDaemon(ZENVAR_TAKE_BACK_VOLUME, volume);
  return false;
}

void HostDeviceEjectSystem::Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool HostDeviceEjectSystem::ReleaseVolumesOn(std::int32_t diskNumber, std::vector<std::u16string>* released) {
  HostVolumeDisks disks(m_map, m_root);
  std::vector<std::u16string> volumes;
  for (const VolumeMapEntry& volume : m_map.Entries()) {
    const std::optional<VolumeDisk> disk = disks.DiskOfVolume(volume.device);
    if (disk && disk->number == diskNumber) volumes.push_back(volume.device);
  }
  // Starts only once all volumes of the disk are known, so no lookup runs while some are already
  // released.
  for (const std::u16string& volume : volumes) {
    const DaemonAnswer answer = AskDaemon(ZENVAR_RELEASE_VOLUME, volume);
    if (answer == DaemonAnswer::Refused) return false;
    if (answer == DaemonAnswer::Done) released->push_back(volume);
  }
  return true;
}

bool HostDeviceEjectSystem::UnmountFileSystemsOn(const std::string& disk) {
  const std::string sys = m_root + "/sys";
  // The disk and its partitions, by device number and by name (btrfs and the like name their device).
  std::set<std::pair<unsigned, unsigned>> numbers;
  std::set<std::string> names{"/dev/" + disk};
  if (const auto number = BlockDeviceNumber(disk, sys)) numbers.insert(*number);
  std::error_code ec;
  // An error here gives the end iterator, so the loop is skipped and only the whole disk is
  // matched.
  for (const auto& entry : std::filesystem::directory_iterator(sys + "/class/block/" + disk + "/", ec)) {
    const std::string name = entry.path().filename().string();
    // The disk's directory also holds entries that are not partitions; only a partition's own
    // directory has this attribute.
    if (!std::filesystem::exists(entry.path() / "partition", ec)) continue;
    if (const auto number = BlockDeviceNumber(name, sys)) numbers.insert(*number);
    names.insert("/dev/" + name);
  }
  const auto text = ReadOwnMountInfo(nullptr, m_root);
  const auto mounts = text ? ParseMountInfo(*text) : std::nullopt;
  // Without a mount table nobody can tell what is still mounted, so the eject ends here instead of
  // taking the disk from under a file system.
  if (!mounts) return false;
  std::vector<std::string> points;
  for (const MountInfoEntry& mount : *mounts) {
    if (numbers.count({mount.major, mount.minor}) != 0 || names.count(mount.source) != 0)
      points.push_back(mount.mountPoint);
  }
  // Tested before the first unmount, so that a refusal leaves all of the disk's mounts in place.
  if (std::find(points.begin(), points.end(), "/") != points.end()) return false;  // the system's own disk
  // The last mounted first: a mount below another one goes before it.
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    // EINVAL (no mount point) and ENOENT (no such path) mean that nothing is left to unmount
    // there, so the loop goes on. EBUSY is the ordinary veto and stays quiet; other errors are
    // printed. Mounts removed in earlier rounds are not put back.
    if (::umount2((m_root + *point).c_str(), UMOUNT_NOFOLLOW) == 0 || errno == EINVAL || errno == ENOENT) continue;
    if (errno != EBUSY) std::fprintf(stderr, "ZenvaroCP: cannot unmount %s: %s\n", point->c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool HostDeviceEjectSystem::TakeAway(const std::string& disk) {
  if (disk.compare(0, 4, "loop") == 0) {
    UniqueFd loop(::open(("/dev/" + disk).c_str(), O_RDONLY | O_CLOEXEC));
    // A loop device node that no longer exists counts as taken away.
    if (loop.get() < 0) return errno == ENOENT;
    // Detached already when it was set to let go with its last unmount.
    return ::ioctl(loop.get(), LOOP_CLR_FD, 0) == 0 || errno == ENXIO;
  }
  if (UdisksRuns()) return win32::RunSystemCommand({"udisksctl", "power-off", "-b", "/dev/" + disk}, kPowerOffLimit);
  // Writing "1" to this sysfs attribute makes the kernel drop a SCSI device. A disk without the
  // attribute fails to open here, which makes the eject fail.
  UniqueFd remove(::open((m_root + "/sys/block/" + disk + "/device/delete").c_str(), O_WRONLY | O_CLOEXEC));
  return remove.get() >= 0 && ::write(remove.get(), "1", 1) == 1;
}

}  // namespace zv
