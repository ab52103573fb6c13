// The ejection's search and tries against a fake system: which class is searched, which device is asked, how
// often, and how long the vetoes are waited out.
#include "controlpanel/device_eject.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using zv::DeviceEjectSystem;
using zv::DeviceInterfaceClass;

// Plays the system for one ejection and notes each search, request and sleep in its own list, in
// the order made. Nothing really waits, so a case that sleeps three times still finishes at once.
class FakeEjectSystem : public DeviceEjectSystem {
 public:
  std::optional<std::int32_t> volumeNumber;
  std::map<DeviceInterfaceClass, std::vector<DeviceInterface>> interfaces;
  int vetoes = 0;  // requests refused before one succeeds; -1: every one

  std::vector<DeviceInterfaceClass> searched;
  std::vector<std::string> requests;
  std::vector<unsigned> sleeps;

  std::optional<std::int32_t> VolumeDeviceNumber(std::u16string_view) override { return volumeNumber; }
  // A class without an entry returns nullopt, meaning the listing failed, which differs from an
  // empty vector. The search is noted first, so a failed listing still counts as one.
  std::optional<std::vector<DeviceInterface>> PresentInterfaces(DeviceInterfaceClass c) override {
    searched.push_back(c);
    const auto found = interfaces.find(c);
    if (found == interfaces.end()) return std::nullopt;
    return found->second;
  }
  bool RequestEject(const std::string& instance) override {
    requests.push_back(instance);
    // The current request is already in the list when it is counted. With vetoes 1, the first
    // gives 1 > 1 and is refused, the second 2 > 1 and succeeds.
    return vetoes >= 0 && static_cast<int>(requests.size()) > vetoes;
  }
  void Sleep(unsigned ms) override { sleeps.push_back(ms); }
};

// One row of the table: the fields up to listable set up the call and the fake, and the rest are
// what must come out.
struct EjectCase {
  const char* what;
  std::u16string device;
  std::optional<std::int32_t> volumeNumber;
  int vetoes;
  bool listable;  // the interfaces can be listed
  zv::EjectOutcome result;
  std::vector<DeviceInterfaceClass> searched;
  std::vector<std::string> requests;
  std::vector<unsigned> sleeps;
};

TEST(EjectCacheDevice, FindsTheDiskByNumberAndTriesThreeTimesWhileVetoed) {
  const auto disk = DeviceInterfaceClass::Disk;
  const auto floppy = DeviceInterfaceClass::Floppy;
  const auto ejected = zv::EjectOutcome::Ejected;
  const auto notFound = zv::EjectOutcome::DeviceNotFound;
  const auto inUse = zv::EjectOutcome::StillInUse;
  const std::u16string stick = u"\\Device\\HarddiskVolume7";
  // The expected lists fix the limits: at most three requests, with 500 ms slept after each
  // refusal, the last included. A vanished volume is not searched for at all, while an unknown
  // number costs one search and no request.
  const EjectCase cases[] = {
      {"a vanished volume fails at once", stick, std::nullopt, 0, true, notFound, {}, {}, {}},
      {"ejected at the first try", stick, 5, 0, true, ejected, {disk}, {"sdb"}, {}},
      {"a veto, then ejected", stick, 5, 1, true, ejected, {disk}, {"sdb", "sdb"}, {500}},
      {"three vetoes, waited out after each", stick, 5, -1, true, inUse, {disk}, {"sdb", "sdb", "sdb"}, {500, 500, 500}},
      {"no disk with the number", stick, 9, 0, true, notFound, {disk}, {}, {}},
      {"the devices cannot be listed", stick, 5, 0, false, notFound, {disk}, {}, {}},
      {"a floppy is searched among floppies", u"\\Device\\Floppy0", 5, 0, true, ejected, {floppy}, {"fd0"}, {}},
      {"a device that does not answer is passed over", stick, 4, 0, true, ejected, {disk}, {"sdc"}, {}},
  };
  for (const EjectCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each row, since the request count decides when vetoes end.
    FakeEjectSystem system;
    system.volumeNumber = c.volumeNumber;
    system.vetoes = c.vetoes;
    if (c.listable) {
      // The same number in both classes: only the class tells them apart.
      system.interfaces[disk] = {{"sda", 3}, {"sdx", std::nullopt}, {"sdc", 4}, {"sdb", 5}};
      system.interfaces[floppy] = {{"fd0", 5}};
    }
    EXPECT_EQ(zv::EjectCacheDevice(c.device, system), c.result);
    EXPECT_EQ(system.searched, c.searched);
    EXPECT_EQ(system.requests, c.requests);
    EXPECT_EQ(system.sleeps, c.sleeps);
  }
}

}  // namespace
