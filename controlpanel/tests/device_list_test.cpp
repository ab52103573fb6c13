/*
 * Checks how BuildDeviceList turns the driver's volume list and the host's disk facts into device
 * records, and how the text, icon, path and comparison helpers read them. A test typically fills a
 * fake device tree and a volume map, fills a DioVolumeList whose mask bits are numbered by slot,
 * hands it to the driver peer and then builds the devices. Where the disk lookup is not the
 * subject, a simple port with fixed disk numbers replaces the tree. A list has to be complete
 * before it goes to the peer: the first test's handler answers from a copy.
 */
#include "controlpanel/device_list.h"

#include <gtest/gtest.h>

#include <map>

#include "controlpanel/device_images.h"
#include "controlpanel/tests/volume_list_fixture.h"

namespace {

using namespace zv;
using zvtest::DeviceTree;
using zvtest::DiskFacts;
using zvtest::PutSlot;
using zvtest::SlotFacts;

constexpr ULONGLONG CACHE_BYTES = 64ull << 20;

// The two numbers are the disk's major and minor. The tests mount partition n at minor + n, so the
// first partition here is 8:1. The last flag is what tells the hard disk from the SSD in the rows
// below.
const DiskFacts SYSTEM_DISK{"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8, 0, false, true};

// The cache volume has the lower slot, 0 against 1. When both share a disk and the system volume
// still comes first, that is BuildDeviceList's doing and not the slot order.
const SlotFacts SYSTEM_VOLUME{1, u"\\Device\\HarddiskVolume1", u'C', u"System", 0x100};
const SlotFacts CACHE_VOLUME{0, u"\\Device\\HarddiskVolume2", u'S', u"Stick", 0x200};

// The machine's root on the system disk's first partition, the map's C: on it.
struct Machine {
  DeviceTree tree;
  VolumeMap map;
  Machine() {
    tree.AddDisk(SYSTEM_DISK);
    tree.AddPartition(SYSTEM_DISK, 1);
    tree.Mount("/", 8, 1, "sda1");
    Map(SYSTEM_VOLUME.device, u'C', "/");
  }
  // Every volume is mapped as Fixed, the sticks included: here a removable device comes from the
  // driver's RemovableMask, not from the map. A letter of 0 means none.
  void Map(const std::u16string& device, char16_t letter, const std::string& directory) {
    EXPECT_TRUE(map.Add({device, letter, VolumeKind::Fixed, directory, ""}));
  }
  HostVolumeDisks Disks() const { return HostVolumeDisks(map, tree.root()); }
};

// Searches by slot because a device's position depends on the grouping. The pointer leads into
// list and is good only as long as list is; null means that no device took the slot, as for a
// volume left out.
const DeviceRecord* DeviceOfSlot(const DeviceList& list, int slot) {
  for (const DeviceRecord& d : list.Devices)
    for (const PartitionRecord& p : d.Partitions)
      if (p.Slot == slot) return &d;
  return nullptr;
}

class DeviceListTest : public zvtest::VolumeListTest {};

// One device of each kind, each on a machine of its own: the cache volume S: is the subject.
TEST_F(DeviceListTest, EachKindOfDeviceFromTheMachinesFacts) {
  enum class Where { OwnDisk, SystemDisk, NoDisk };
  // The memory card and the SSD carry the same two disk flags, so the media cannot be read from
  // the flags alone; the device path and the driver's mask differ as well.
  const struct Row {
    const char* what;
    DiskFacts disk;
    Where where;
    ULONG driverMask;  // 1 removable, 2 unmanaged memory
    ULONG kind;
    DeviceMedia media;
    int icon;
    std::u16string text;
    std::size_t partitions;
  } rows[] = {
      {"USB flash", {"sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", 8, 16, true, true},
       Where::OwnDisk, 1, DEVICE_KIND_REMOVABLE, DeviceMedia::UsbFlash, IMAGE_USB_FLASH_DRIVE, u"Stick (S:\\)", 1},
      {"memory card", {"mmcblk0", "platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa", 179, 0, false, false},
       Where::OwnDisk, 1, DEVICE_KIND_REMOVABLE, DeviceMedia::MemoryCard, IMAGE_MEMORY_CARD_DRIVE, u"Stick (S:\\)",
       1},
      {"SSD", {"nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", 259, 0, false, false}, Where::OwnDisk,
       0, DEVICE_KIND_HARD_DISK, DeviceMedia::SolidState, IMAGE_SOLID_STATE_DRIVE, u"Stick (S:\\)", 1},
      {"hard disk", {"sdc", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", 8, 32, false, true},
       Where::OwnDisk, 0, DEVICE_KIND_HARD_DISK, DeviceMedia::HardDisk, IMAGE_HARD_DISK_DRIVE, u"Stick (S:\\)", 1},
      {"system memory", SYSTEM_DISK, Where::SystemDisk, 0, DEVICE_KIND_SYSTEM_MEMORY, DeviceMedia::SystemMemory,
       IMAGE_SYSTEM_MEMORY, u"System Memory", 2},
      {"unmanaged memory", {}, Where::NoDisk, 2, DEVICE_KIND_UNMANAGED_MEMORY, DeviceMedia::UnmanagedMemory,
       IMAGE_UNMANAGED_MEMORY, u"Advanced Memory Cache", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row runs a peer of its own, destroyed at the end of its iteration; the reset keeps a
    // row from using the link to an earlier one.
    zv::ResetDriverLinkForTests();
    zvtest::DriverPeer peer;
    Machine machine;
    switch (row.where) {
      case Where::OwnDisk:
        machine.tree.AddDisk(row.disk);
        machine.tree.AddPartition(row.disk, 1);
        machine.tree.Mount("/media/stick", row.disk.major, row.disk.minor + 1, zvtest::PartitionName(row.disk.name, 1));
        break;
      case Where::SystemDisk:
        machine.tree.AddPartition(SYSTEM_DISK, 2);
        machine.tree.Mount("/media/stick", 8, 2, "sda2");
        break;
      case Where::NoDisk: machine.tree.MountWithoutDisk("/media/stick", "tmpfs", "tmpfs"); break;
    }
    // The mapped directory lies below the mount point, so the lookup has to find the mount that
    // holds it instead of comparing the two paths for equality.
    machine.Map(CACHE_VOLUME.device, u'S', "/media/stick/zenvaro");
    DioVolumeList list{};
    PutSlot(list, CACHE_VOLUME);
    PutSlot(list, SYSTEM_VOLUME);
    // The two bits of a slot give the device's state: both set is LOADED here, the file bit alone
    // is NOT_LOADED in the test of the unknown system disk, and neither is NO_CACHE_FILE for the
    // sticks further down.
    list.CacheFileMask = list.CacheLoadedMask = 1u << CACHE_VOLUME.slot;
    if (row.driverMask & 1) list.RemovableMask = 1u << CACHE_VOLUME.slot;
    if (row.driverMask & 2) list.UnmanagedMemoryMask = 1u << CACHE_VOLUME.slot;
    peer.handlers.volumeList = [list](DioVolumeList& out) { out = list; };
    // The size is no part of the volume list filled above. It comes with the volume's own info and
    // has to show up on the device and on its cache partition.
    peer.handlers.volumeInfo.CacheFileSize = CACHE_BYTES;
    peer.Start();

    HostVolumeDisks disks = machine.Disks();
    const DeviceList devices = BuildDeviceList(disks);
    const DeviceRecord* device = DeviceOfSlot(devices, static_cast<int>(CACHE_VOLUME.slot));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Kind, row.kind);
    EXPECT_EQ(device->Media, row.media);
    EXPECT_EQ(device->State, DEVICE_STATE_LOADED);
    EXPECT_EQ(device->CacheSize, CACHE_BYTES);
    EXPECT_EQ(GetDeviceText(*device), row.text);
    ASSERT_EQ(device->Partitions.size(), row.partitions);
    // The system's volume leads its device and moves the cache partition behind it.
    const int cache = device->CachePartition;
    // CachePartition is an index into Partitions, not a slot. It is checked before the cast, which
    // would turn a negative value into a huge index. In the system memory row the partitions are
    // slots 1 and 0, so the index is 1.
    ASSERT_GE(cache, 0);
    EXPECT_EQ(device->Partitions[static_cast<std::size_t>(cache)].Slot, static_cast<int>(CACHE_VOLUME.slot));
    EXPECT_EQ(device->Partitions[static_cast<std::size_t>(cache)].CacheFileSize, CACHE_BYTES);
    EXPECT_EQ(device->Partitions.front().Slot,
              static_cast<int>(row.where == Where::SystemDisk ? SYSTEM_VOLUME.slot : CACHE_VOLUME.slot));
    EXPECT_EQ(GetPartitionIcon(*device, cache), row.icon);
    EXPECT_EQ(devices.Devices.size(), row.where == Where::SystemDisk ? 1u : 2u);
  }
  zv::ResetDriverLinkForTests();
}

// Volumes grouped into devices: partitions of one disk together, each removable volume alone, a volume whose
// letter belongs to another volume's cache left out.
TEST_F(DeviceListTest, GroupsVolumesIntoDevices) {
  Machine machine;
  const DiskFacts data{"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", 8, 16, false, true};
  const DiskFacts stick{"sdc", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0", 8, 32, true,
                       true};
  machine.tree.AddDisk(data);
  machine.tree.AddPartition(data, 1);
  machine.tree.AddPartition(data, 2);
  machine.tree.AddDisk(stick);
  machine.tree.AddPartition(stick, 1);
  machine.tree.AddPartition(stick, 2);
  machine.tree.Mount("/data1", 8, 17, "sdb1");
  machine.tree.Mount("/data2", 8, 18, "sdb2");
  machine.tree.Mount("/stick1", 8, 33, "sdc1");
  machine.tree.Mount("/stick2", 8, 34, "sdc2");
  // /old shows the same partition as /data2, 8:18, so its disk is no ground for leaving the volume
  // out. Its map entry has no letter, while the driver reports it with E:.
  machine.tree.Mount("/old", 8, 18, "sdb2");
  machine.Map(u"\\Device\\HarddiskVolume3", u'D', "/data1");
  machine.Map(u"\\Device\\HarddiskVolume4", u'E', "/data2");
  machine.Map(u"\\Device\\HarddiskVolume5", u'F', "/stick1");
  machine.Map(u"\\Device\\HarddiskVolume6", u'G', "/stick2");
  machine.Map(u"\\Device\\HarddiskVolume7", 0, "/old");

  DioVolumeList list{};
  PutSlot(list, {2, u"\\Device\\HarddiskVolume3", u'D', u"", 3});
  PutSlot(list, {3, u"\\Device\\HarddiskVolume4", u'E', u"Data", 4});
  PutSlot(list, {4, u"\\Device\\HarddiskVolume5", u'F', u"", 5});
  PutSlot(list, {5, u"\\Device\\HarddiskVolume6", u'G', u"", 6});
  // An earlier volume that the driver still reports with E:'s letter, ahead of E: in the list.
  PutSlot(list, {1, u"\\Device\\HarddiskVolume7", u'E', u"", 7});
  // Slots 1 and 3 both claim E: and both have a cache file. Only slot 3 is loaded, and only its
  // volume holds E: in the map, so slot 1 is the one that must go.
  list.CacheFileMask = (1u << 3) | (1u << 1);
  list.CacheLoadedMask = 1u << 3;
  list.RemovableMask = (1u << 4) | (1u << 5);
  Serve(list);

  HostVolumeDisks disks = machine.Disks();
  const DeviceList devices = BuildDeviceList(disks);
  ASSERT_EQ(devices.Devices.size(), 3u);
  const DeviceRecord& disk = devices.Devices[0];
  ASSERT_EQ(disk.Partitions.size(), 2u);
  EXPECT_EQ(disk.Partitions[0].Slot, 2);
  EXPECT_EQ(disk.Partitions[1].Slot, 3);
  EXPECT_EQ(disk.CachePartition, 1);
  EXPECT_EQ(disk.Kind, DEVICE_KIND_HARD_DISK);
  // The text comes from the cache partition, index 1, and not from D:, which leads the device.
  EXPECT_EQ(GetDeviceText(disk), u"Data (E:\\)");
  for (int i : {1, 2}) {
    const DeviceRecord& s = devices.Devices[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.Kind, DEVICE_KIND_REMOVABLE);
    EXPECT_EQ(s.Media, DeviceMedia::UsbFlash);
    ASSERT_EQ(s.Partitions.size(), 1u);
    EXPECT_EQ(s.Partitions[0].Slot, i + 3);
    EXPECT_EQ(s.State, DEVICE_STATE_NO_CACHE_FILE);
  }
  EXPECT_EQ(DeviceOfSlot(devices, 1), nullptr);
}

// A port that puts every fixed volume on disk 1, as a machine with numbered disks would.
struct NumberedDisks : VolumeDisks {
  std::optional<VolumeDisk> system;
  std::map<std::u16string, std::int32_t> numbers;
  std::optional<VolumeDisk> DiskOfVolume(std::u16string_view device) override {
    // The map has no transparent comparator, so the view must become a string for the lookup. The
    // match is exact, and a volume that is not listed has no known disk.
    const auto it = numbers.find(std::u16string(device));
    if (it == numbers.end()) return std::nullopt;
    VolumeDisk d;
    d.number = it->second;
    return d;
  }
  std::optional<VolumeDisk> SystemDisk() override { return system; }
};

TEST_F(DeviceListTest, ARemovableVolumeNeverJoinsTheFixedDiskWithItsSlotNumber) {
  NumberedDisks disks;
  // Both volumes report disk 1, and the removable one also sits in slot 1. Neither number may pull
  // it into the fixed volume's device, so two devices have to come out.
  disks.numbers = {{u"\\Device\\HarddiskVolume1", 1}, {u"\\Device\\HarddiskVolume2", 1}};
  DioVolumeList list{};
  PutSlot(list, {0, u"\\Device\\HarddiskVolume1", u'D', u"", 1});
  PutSlot(list, {1, u"\\Device\\HarddiskVolume2", u'F', u"", 2});
  list.RemovableMask = 1u << 1;
  Serve(list);
  const DeviceList devices = BuildDeviceList(disks);
  ASSERT_EQ(devices.Devices.size(), 2u);
  EXPECT_EQ(devices.Devices[0].Kind, DEVICE_KIND_HARD_DISK);
  EXPECT_EQ(devices.Devices[1].Kind, DEVICE_KIND_REMOVABLE);
}

// Without a disk under the system's root (a container's overlay), volumes whose disk is unknown as well are
// not taken for the system's disk.
TEST_F(DeviceListTest, AnUnknownSystemDiskMarksNothing) {
  DeviceTree tree;
  tree.MountWithoutDisk("/", "overlay", "overlay");
  tree.MountWithoutDisk("/run/cache", "tmpfs", "tmpfs");
  VolumeMap map;
  ASSERT_TRUE(map.Add({u"\\Device\\HarddiskVolume1", u'R', VolumeKind::Fixed, "/run/cache", ""}));
  HostVolumeDisks disks(map, tree.root());
  // Makes sure of the premise that the system's disk is unknown. Two empty optionals compare
  // equal, so a plain comparison with the volume's missing disk would take the cache for system
  // memory.
  ASSERT_FALSE(disks.SystemDisk());

  DioVolumeList list{};
  PutSlot(list, {0, u"\\Device\\HarddiskVolume1", u'R', u"", 1});
  list.CacheFileMask = 1;
  Serve(list);
  const DeviceList devices = BuildDeviceList(disks);
  ASSERT_EQ(devices.Devices.size(), 1u);
  EXPECT_EQ(devices.Devices[0].Kind, DEVICE_KIND_HARD_DISK);
  EXPECT_EQ(devices.Volumes.ManagedMemoryMask, 0u);
  EXPECT_EQ(devices.Devices[0].State, DEVICE_STATE_NOT_LOADED);
}

// The daemon's view over a volume's directory hides the disk from the directory's own device number, not
// from the place.
TEST_F(DeviceListTest, TheDiskUnderAViewIsTheDiskOfTheCoveredDirectory) {
  Machine machine;
  const DiskFacts data{"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", 8, 16, false, false};
  machine.tree.AddDisk(data);
  machine.tree.AddPartition(data, 1);
  machine.tree.Mount("/srv", 8, 17, "sdb1");
  // This mount covers /srv/data and has no disk of its own, so the lookup has to go on to /srv and
  // find sdb1 there.
  machine.tree.MountWithoutDisk("/srv/data", "fuse.zenvaro", "zenvaro");
  machine.Map(u"\\Device\\HarddiskVolume2", u'D', "/srv/data");
  HostVolumeDisks disks = machine.Disks();
  // Asked in lower case though mapped in mixed case: device names match without regard to case.
  const auto disk = disks.DiskOfVolume(u"\\device\\harddiskvolume2");
  ASSERT_TRUE(disk);
  EXPECT_FALSE(disk->disk.rotational);
  EXPECT_FALSE(disk->systemVolume);
  EXPECT_NE(disk->number, disks.SystemDisk()->number);
  EXPECT_TRUE(disks.DiskOfVolume(u"\\Device\\HarddiskVolume1")->systemVolume);
}

// btrfs and the like report an anonymous device number; their mount names the block device.
TEST_F(DeviceListTest, AMountWithAnAnonymousNumberIsOnTheDiskItNames) {
  Machine machine;
  const DiskFacts data{"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", 8, 16, false, false};
  machine.tree.AddDisk(data);
  machine.tree.AddPartition(data, 2);
  // Partition 2 is mounted, but the answer expected below is the whole disk, 8:16 and not 8:18.
  // The tmpfs mount names no block device, so /scratch is on no disk.
  machine.tree.MountWithoutDisk("/pool", "btrfs", "/dev/sdb2");
  machine.tree.MountWithoutDisk("/scratch", "tmpfs", "tmpfs");
  machine.Map(u"\\Device\\HarddiskVolume2", u'P', "/pool/sub");
  machine.Map(u"\\Device\\HarddiskVolume3", u'Q', "/scratch");
  HostVolumeDisks disks = machine.Disks();
  const auto pool = disks.DiskOfVolume(u"\\Device\\HarddiskVolume2");
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->disk.major, 8u);
  EXPECT_EQ(pool->disk.minor, 16u);
  EXPECT_FALSE(pool->disk.rotational);
  EXPECT_FALSE(disks.DiskOfVolume(u"\\Device\\HarddiskVolume3"));
  EXPECT_FALSE(disks.DiskOfVolume(u"\\Device\\HarddiskVolume9"));
}

TEST_F(DeviceListTest, PathsAndNamesOfAVolumeWithoutLetterOrLabel) {
  DioVolumeList list{};
  // The device name ends in a backslash and the cache path has two after its ?: prefix, so the
  // joins below meet separators on both sides.
  PutSlot(list, {0, u"\\Device\\HarddiskVolume9\\", 0, u"", 9});
  zvtest::PutCachePath(list, u"?:\\\\ZENVARO\\00000001.DAT");
  list.CacheFileMask = list.CacheLoadedMask = 1;
  Serve(list);
  NumberedDisks disks;
  const DeviceList devices = BuildDeviceList(disks);
  ASSERT_EQ(devices.Devices.size(), 1u);
  const DeviceRecord& d = devices.Devices[0];
  // Building the list drops the ?: prefix and folds the two backslashes into one.
  EXPECT_EQ(devices.CachePath, u"\\ZENVARO\\00000001.DAT");
  EXPECT_EQ(GetDeviceText(d), u"");
  EXPECT_LT(d.Partitions[0].DriveLetter, u'A');
  // Without a letter the path goes through the device name under GLOBALROOT, and the name's own
  // trailing backslash must not double the separator. Windows takes the form with a final
  // backslash as the root directory and the one without as the volume itself.
  EXPECT_EQ(CacheFilePath(devices, d, 0), u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\ZENVARO\\00000001.DAT");
  EXPECT_EQ(PartitionRootPath(d, 0), u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\");
  EXPECT_EQ(PartitionDevicePath(d, 0), u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9");
  // This works on the driver's list as it came, not on the built record: the name's trailing
  // backslash and the path's two all stay, three in a row.
  EXPECT_EQ(SlotCacheFilePath(devices.Volumes, 0),
            u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\\\\\ZENVARO\\00000001.DAT");

  DeviceRecord lettered = d;
  lettered.Partitions[0].DriveLetter = u'K';
  EXPECT_EQ(CacheFilePath(devices, lettered, 0), u"K:\\ZENVARO\\00000001.DAT");
  EXPECT_EQ(GetPartitionName(lettered, 0), u"K:\\");
  lettered.Partitions[0].Label = u"Keys";
  EXPECT_EQ(GetPartitionName(lettered, 0), u"Keys (K:\\)");
}

TEST_F(DeviceListTest, NoDriverGivesAnEmptyList) {
  NumberedDisks disks;
  const DeviceList devices = BuildDeviceList(disks);
  EXPECT_TRUE(devices.Devices.empty());
  EXPECT_EQ(devices.Volumes.VolumeMask, 0u);
}

// The state counts only through whether there is a cache file: LOADED against DISABLED is no
// difference, LOADED against NO_CACHE_FILE is one. With no file on either side the sizes, 1 and 64
// MiB, do not matter.
TEST(DeviceDiffers, OnlyWhatTouchesTheCache) {
  DeviceRecord base;
  base.State = DEVICE_STATE_LOADED;
  base.CachePartition = 0;
  base.CacheSize = CACHE_BYTES;
  const struct {
    const char* what;
    void (*change)(DeviceRecord&, DeviceRecord&);
    bool differs;
  } rows[] = {
      {"the same", [](DeviceRecord&, DeviceRecord&) {}, false},
      {"neither has a cache file",
       [](DeviceRecord& a, DeviceRecord& b) { a.State = b.State = DEVICE_STATE_NO_CACHE_FILE; a.CacheSize = 1; }, false},
      {"one has no cache file", [](DeviceRecord&, DeviceRecord& b) { b.State = DEVICE_STATE_NO_CACHE_FILE; }, true},
      {"size", [](DeviceRecord&, DeviceRecord& b) { b.CacheSize *= 2; }, true},
      {"partition", [](DeviceRecord&, DeviceRecord& b) { b.CachePartition = 1; }, true},
      {"scrambled", [](DeviceRecord&, DeviceRecord& b) { b.Encrypted = true; }, true},
      {"memory kind", [](DeviceRecord&, DeviceRecord& b) { b.Kind = DEVICE_KIND_UNMANAGED_MEMORY; }, true},
      {"loaded or not", [](DeviceRecord&, DeviceRecord& b) { b.State = DEVICE_STATE_DISABLED; }, false},
      {"speed measured", [](DeviceRecord&, DeviceRecord& b) { b.SpeedMeasured = true; b.ReadSpeed = 5; }, false},
  };
  for (const auto& row : rows) {
    DeviceRecord a = base, b = base;
    row.change(a, b);
    EXPECT_EQ(Differs(a, b), row.differs) << row.what;
    DeviceList la, lb;
    // An equal device stands first in both lists, so a difference has to be found behind it.
    la.Devices = {base, a};
    lb.Devices = {base, b};
    EXPECT_EQ(ListsDiffer(la, lb), row.differs) << row.what;
  }
}

}  // namespace
