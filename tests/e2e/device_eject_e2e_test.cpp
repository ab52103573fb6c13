// Ejecting a removable cache device from under the running daemon: D: is an ext4 image on a loop device with
// the cache file on it, shown by a view. The eject lets the daemon go of the volume, unmounts it and detaches
// the loop device; a file held open through the view or on the device itself vetoes it, and the volume stays as
// it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "controlpanel/device_eject.h"
#include "platform/host/admin_group.h"
#include "testsupport/child_process.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

constexpr char16_t kCacheDevice[] = u"\\Device\\HarddiskVolume2";

class CacheDeviceEject : public ZenvarWorld {
 protected:
  CacheDeviceEject() {
    imageCache = true;
    removableCache = true;
  }
  void SetUp() override {
    ZenvarWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!cacheImage->mounted()) GTEST_SKIP() << cacheImage->reason();
    struct stat st {};
    ASSERT_EQ(::stat(cacheDir.c_str(), &st), 0);
    char resolved[PATH_MAX];
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    ASSERT_NE(::realpath(link.c_str(), resolved), nullptr) << link;
    loopDevice = std::string(resolved).substr(std::string(resolved).rfind('/') + 1);
    ASSERT_EQ(loopDevice.compare(0, 4, "loop"), 0) << loopDevice;
    ASSERT_TRUE(DriverHoldsCacheVolume());
  }
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }

  static bool DriverHoldsCacheVolume() {
    zv::VolumeListRequest volumes;
    if (!volumes.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX)) return false;
    for (unsigned i = 0; i < zv::DIO_VOLUME_SLOTS; ++i) {
      char16_t name[sizeof volumes.OutRecord.Slots[i].DeviceName / sizeof(char16_t)];
      std::memcpy(name, volumes.OutRecord.Slots[i].DeviceName, sizeof name);  // the record is packed
      if ((volumes.OutRecord.VolumeMask >> i & 1) && std::u16string(name) == kCacheDevice) return true;
    }
    return false;
  }
  bool LoopAttached() const { return ::access(("/sys/block/" + loopDevice + "/loop/backing_file").c_str(), F_OK) == 0; }
  bool CacheDirMounted() const {
    struct stat dir {}, parent {};
    return ::stat(cacheDir.c_str(), &dir) == 0 && ::stat((cacheDir + "/..").c_str(), &parent) == 0 &&
           dir.st_dev != parent.st_dev;
  }

  std::string loopDevice;
};

TEST_F(CacheDeviceEject, TheDeviceGoesAndTheDaemonServesTheOtherVolumes) {
  EXPECT_EQ(zv::EjectCacheDevice(kCacheDevice), zv::EjectOutcome::Ejected);
  EXPECT_FALSE(DriverHoldsCacheVolume());
  EXPECT_FALSE(IsFuseMount(cacheView));
  EXPECT_FALSE(CacheDirMounted());
  EXPECT_FALSE(LoopAttached());
  EXPECT_EQ(ReadAll(sourceView + "/readme.txt"), sourceFiles["readme.txt"]);
  // Gone now: a second eject finds no device.
  EXPECT_EQ(zv::EjectCacheDevice(kCacheDevice), zv::EjectOutcome::DeviceNotFound);
  EXPECT_EQ(StopDaemon(), 0);
}

TEST_F(CacheDeviceEject, AFileHeldOpenThroughTheViewVetoesEveryTry) {
  WriteAll(cacheView + "/held.txt", "in use");
  const int held = ::open((cacheView + "/held.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zv::EjectCacheDevice(kCacheDevice), zv::EjectOutcome::StillInUse);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));  // three tries waited out
  EXPECT_TRUE(DriverHoldsCacheVolume());
  EXPECT_TRUE(IsFuseMount(cacheView));
  EXPECT_TRUE(CacheDirMounted());
  EXPECT_TRUE(LoopAttached());
  char bytes[6] = {};
  EXPECT_EQ(::pread(held, bytes, sizeof bytes, 0), 6);
  ::close(held);
  // Let go of, the device goes.
  EXPECT_EQ(zv::EjectCacheDevice(kCacheDevice), zv::EjectOutcome::Ejected);
  EXPECT_FALSE(DriverHoldsCacheVolume());
  EXPECT_FALSE(LoopAttached());
}

// Busy beneath the daemon: a file held open on the device's own file system lets the daemon go of the volume but
// keeps the file system mounted. The device stays, and with it the volume, its view and its cache.
TEST_F(CacheDeviceEject, AFileSystemBusyBeneathTheDaemonGetsItsVolumeBack) {
  WriteAll(cacheView + "/beneath.txt", "held beneath");
  const int held = ::open((cacheDir + "/beneath.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(zv::EjectCacheDevice(kCacheDevice), zv::EjectOutcome::StillInUse);
  EXPECT_TRUE(CacheDirMounted());
  EXPECT_TRUE(LoopAttached());
  EXPECT_TRUE(DriverHoldsCacheVolume());
  EXPECT_TRUE(IsFuseMount(cacheView));
  EXPECT_EQ(ReadAll(cacheView + "/beneath.txt"), "held beneath");
  ::close(held);
  EXPECT_EQ(zv::EjectCacheDevice(kCacheDevice), zv::EjectOutcome::Ejected);
  EXPECT_FALSE(DriverHoldsCacheVolume());
  EXPECT_FALSE(LoopAttached());
}

// An administrator who is not root may ask the daemon to let go of volumes, but not unmount them: the eject is
// refused before the daemon is asked, saying why, and the device stays with its volume.
TEST_F(CacheDeviceEject, AnAdministratorWhoIsNotRootIsRefusedBeforeTheDaemonIsAsked) {
  const std::optional<gid_t> admins = zv::AdminGroupId();
  if (!admins) GTEST_SKIP() << "no admin group on this machine";
  const std::string messages = root->path() + "/eject-messages.txt";
  ChildProcess administrator([&] {
    const int out = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || ::dup2(out, STDERR_FILENO) < 0) return 100;
    const gid_t groups[] = {*admins};
    if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
    return zv::EjectCacheDevice(kCacheDevice) == zv::EjectOutcome::NeedsRoot ? 1 : 0;
  });
  EXPECT_EQ(administrator.Wait(std::chrono::seconds(60)), 1);
  const std::string text = ReadAll(messages);
  EXPECT_NE(text.find("is not ejected: unmounting its file systems takes root"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot unmount"), std::string::npos) << "the daemon let go of the volume first: " << text;
  EXPECT_TRUE(DriverHoldsCacheVolume());
  EXPECT_TRUE(IsFuseMount(cacheView));
  EXPECT_TRUE(CacheDirMounted());
  EXPECT_TRUE(LoopAttached());
}

}  // namespace
}  // namespace zvtest
