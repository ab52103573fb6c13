// The files the timed start reads through the driver: the registry store's, by the drive of the volume that
// holds them.
#include "speedcheck/launch/host_launch_machine.h"

#include "platform/base/utf.h"
#include "platform/host/volume_map.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

void WriteVolumeMap(const std::string& text) {
  const auto map = zv::VolumeMap::Parse(text);
  ASSERT_TRUE(map);
  std::ofstream(zv::VolumeMap::ConfigPath()) << map->Format();
}

TEST(HostLaunchMachine, RegistryFilesAreTheStoresHivesByTheDriveThatHoldsThem) {
  zvtest::PrivateRoot root;
  zv::measure::HostLaunchMachine machine("");
  const std::u16string uid = zv::Utf8ToUtf16(std::to_string(geteuid()));

  WriteVolumeMap("[volume]\ndevice = \\Device\\HarddiskVolume1\nletter = C\ndirectory = " + root.path() + "\n");
  EXPECT_EQ(machine.RegistryFiles(),
            (std::vector<std::u16string>{u"C:\\var\\lib\\zenvaro\\registry\\hklm.db",
                                         u"C:\\var\\lib\\zenvaro\\registry\\hkcu\\" + uid + u"\\hkcu.db"}));

  // Held by no volume with a drive: the driver could not open them, nothing is sent.
  WriteVolumeMap("[volume]\ndevice = \\Device\\HarddiskVolume1\ndirectory = " + root.path() + "\n");
  EXPECT_TRUE(machine.RegistryFiles().empty());
}

}  // namespace
