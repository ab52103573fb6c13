/*
 * Runs the loaded driver against a simulated kernel and talks to its control device by name, as a
 * program would, then checks the answers against the driver's own objects and its debug traces.
 * The fixture loads the driver and opens the device before a test and drops that open before the
 * base fixture tears down. Requests go out through the full route, as a packet, or through the
 * fast entry alone, so the routes can be compared. Mounting a volume sets the cache manager
 * looking at it in the background, so tests with volumes post a barrier before the volumes go.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "driver/control_codes.h"
#include "driver/control_records.h"
#include "driver/ctrl_device.h"
#include "driver/data_cache.h"
#include "driver/keep_list.h"
#include "driver/tests/driver_entry_fixture.h"
#include "driver/tests/host_volumes.h"
#include "driver/tests/mini_file_system.h"
#include "platform/nt/firmware_memory_map.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/physical_memory.h"
#include "testsupport/firmware_map_fixture.h"
#include "testsupport/temp_dir.h"
#include "platform/nt/vpb.h"
#include "platform/nt/device_io_control.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/process_notify.h"
#include "platform/nt/process_query.h"
#include "platform/nt/requestor.h"

namespace zv::test {
namespace {

struct Answer {
  NTSTATUS Status;
  ULONG_PTR Information;
  std::vector<BYTE> Output;
  bool operator==(const Answer&) const = default;
};

// Holds one open of the control device for the length of a test. IoGetDeviceObjectPointer puts its
// reference on the file object, not on the device, so `device` is good as long as `file` is held.
class ControlDevice : public DriverEntryFixture {
 protected:
  void SetUp() override {
    DriverEntryFixture::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\DosDevices\\ZENVAR");
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, 0, &file, &device), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Null when SetUp stopped before the open. The reference goes first, ahead of the teardown of
    // the base fixture that loaded the driver.
    if (file != nullptr) ObDereferenceObject(file);
    DriverEntryFixture::TearDown();
  }

  // As the I/O manager sends it for a caller: the fast path first, then a request packet.
  Answer Send(ULONG code, std::vector<BYTE> input, ULONG outputLength) {
    std::vector<BYTE> output(outputLength);
    IO_STATUS_BLOCK iosb{};
    zvnt::DeviceIoControlFile(file, code, input.empty() ? nullptr : input.data(), static_cast<ULONG>(input.size()),
                              output.empty() ? nullptr : output.data(), outputLength, &iosb);
    // On success just the bytes the driver reported count, on failure none, so untouched zeros do
    // not pass for a reply.
    output.resize(NT_SUCCESS(iosb.Status) ? iosb.Information : 0);
    return {iosb.Status, iosb.Information, output};
  }
  // Only as a request packet.
  Answer SendPacket(ULONG code, std::vector<BYTE> input, ULONG outputLength) {
    std::vector<BYTE> output(outputLength);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, input.empty() ? nullptr : input.data(),
                                             static_cast<ULONG>(input.size()),
                                             output.empty() ? nullptr : output.data(), outputLength, FALSE, &done,
                                             &iosb);
    // An ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(irp, nullptr);
    // IoBuildDeviceIoControlRequest leaves the file object out; it goes into the next stack
    // location, the one the called driver will see.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    // A pending packet still writes to the local event, status block and output, so the function
    // must not return before the event is set.
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    output.resize(NT_SUCCESS(iosb.Status) ? iosb.Information : 0);
    return {iosb.Status, iosb.Information, output};
  }
  // Only the fast-I/O entry: whether it handled the request.
  BOOLEAN SendFast(ULONG code, std::vector<BYTE> input, ULONG outputLength, IO_STATUS_BLOCK& iosb) {
    std::vector<BYTE> output(outputLength);
    // The reply is dropped: callers look at the return value, where FALSE means that the request
    // has to be sent again as a packet.
    return driverObject->FastIoDispatch->FastIoDeviceControl(
        file, TRUE, input.empty() ? nullptr : input.data(), static_cast<ULONG>(input.size()),
        output.empty() ? nullptr : output.data(), outputLength, code, &iosb, device);
  }
  template <class T>
  static std::vector<BYTE> Bytes(const T& record) {
    std::vector<BYTE> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
  }
  CDataCache& Manager() { return CECtrlDevice::Instance()->Manager(); }

  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
};

TEST_F(ControlDevice, BothPathsGiveTheSameAnswers) {
  struct Case {
    const char* name;
    ULONG code;
    std::vector<BYTE> input;
    ULONG outputLength;
    NTSTATUS expected;
  };
  // The last row sets the two low bits of a valid code, which hold the transfer method, so the
  // same function with another method counts as another code.
  const Case cases[] = {
      {"version", DIO_NT_GET_VERSION, {}, 4, STATUS_SUCCESS},
      {"volume list", DIO_NT_ENUM_VOLUMES_EX, {}, sizeof(DioVolumeList), STATUS_SUCCESS},
      {"unmanaged memory", DIO_NT_GET_UNMANAGED_MEMORY, {}, sizeof(DioUnmanagedMemory), STATUS_SUCCESS},
      {"statistics, one byte too many", DIO_NT_GET_STAT, {}, sizeof(DioStat) + 1, STATUS_INVALID_PARAMETER},
      {"no such volume", DIO_NT_GET_VOLUME_INFO, std::vector<BYTE>(24), 24, STATUS_NOT_FOUND},
      {"never served", DIO_NT_ENUM_VOLUMES, {}, 0, STATUS_NOT_IMPLEMENTED},
      {"not a code", DIO_NT_GET_VERSION | 3, {}, 4, STATUS_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer system = Send(c.code, c.input, c.outputLength);
    EXPECT_EQ(system.Status, c.expected);
    // The request has now run twice, so the table holds codes that read and do not change state.
    EXPECT_EQ(system, SendPacket(c.code, c.input, c.outputLength));
    IO_STATUS_BLOCK iosb{};
    // The fast entry turns down what would fail: statistics with one byte too many come back FALSE
    // there, and the packet then gives STATUS_INVALID_PARAMETER.
    EXPECT_EQ(SendFast(c.code, c.input, c.outputLength, iosb) != FALSE, NT_SUCCESS(c.expected));
  }
  const Answer version = Send(DIO_NT_GET_VERSION, {}, 4);
  EXPECT_EQ(version.Output, Bytes(ULONG{0x04000525}));
}

TEST_F(ControlDevice, StatisticsComeFromTheCacheManager) {
  Manager().SetCaching(false);
  const Answer stat = Send(DIO_NT_GET_STAT, {}, sizeof(DioStat));
  ASSERT_EQ(stat.Status, STATUS_SUCCESS);
  ASSERT_EQ(stat.Output.size(), sizeof(DioStat));
  DioStat record;
  std::memcpy(&record, stat.Output.data(), sizeof record);
  EXPECT_EQ(record.Flags & 1, 1u);  // caching is off
}

TEST_F(ControlDevice, CodesThatChangeStateRunOnceOnTheRequestPath) {
  IO_STATUS_BLOCK iosb{};
  EXPECT_FALSE(SendFast(DIO_NT_RESET_CACHE, {}, 0, iosb));
  EXPECT_TRUE(Manager().IsCachingOn());
  EXPECT_EQ(Send(DIO_NT_RESET_CACHE, {}, 0).Status, STATUS_SUCCESS);
  EXPECT_FALSE(Manager().IsCachingOn());
  // Send tries the fast entry first, so a count of 1 shows the work was done by the packet alone.
  EXPECT_EQ(Count("DIO_NT_RESET_CACHE: Reset cache"), 1);
  EXPECT_EQ(Send(DIO_NT_LOOKUP_CACHE, {}, 0).Status, STATUS_SUCCESS);
  EXPECT_TRUE(Manager().IsCachingOn());
}

TEST_F(ControlDevice, OnlyAdministratorsChangeState) {
  DioSetParams params{};
  params.Flags = 1;
  params.KeepTimeout = 9;
  {
    // Requests in this block are made in the name of uid 1000, without privilege; the scope ends
    // the role with the block. Reading the version and statistics is open to that caller, while
    // the journal is not, although it is a read as well.
    zvnt::RequestorScope user(CallerIdentity{1000, false, 1000, 4242});
    EXPECT_EQ(Send(DIO_NT_RESET_CACHE, {}, 0).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Send(DIO_NT_SET_PARAMS, Bytes(params), 0).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Send(DIO_NT_GET_JORNAL, {}, sizeof(DioJornal)).Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(Send(DIO_NT_GET_VERSION, {}, 4).Status, STATUS_SUCCESS);
    EXPECT_EQ(Send(DIO_NT_GET_STAT, {}, sizeof(DioStat)).Status, STATUS_SUCCESS);
  }
  EXPECT_TRUE(Manager().IsCachingOn());
  EXPECT_EQ(CECtrlDevice::Instance()->KeepList().Timeout(), KEEP_DEFAULT_TIMEOUT);
  {
    zvnt::RequestorScope admin(CallerIdentity{1001, true, 27, 4243});
    EXPECT_EQ(Send(DIO_NT_SET_PARAMS, Bytes(params), 0).Status, STATUS_SUCCESS);
    EXPECT_EQ(Send(DIO_NT_RESET_CACHE, {}, 0).Status, STATUS_SUCCESS);
    const Answer journal = Send(DIO_NT_GET_JORNAL, {}, sizeof(DioJornal));
    EXPECT_EQ(journal.Status, STATUS_SUCCESS);
    EXPECT_EQ(journal.Information, sizeof(DioJornal));
  }
  EXPECT_EQ(CECtrlDevice::Instance()->KeepList().Timeout(), 9u);
  EXPECT_FALSE(Manager().IsCachingOn());
}

TEST_F(ControlDevice, OpensAndClosesSucceedAndOtherRequestsAreNotImplemented) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // The open is checked in SetUp; here a read represents the requests the device does not serve.
  next->MajorFunction = IRP_MJ_READ;
  next->FileObject = file;
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(zvnt::detail::SendOwnPacket(device, irp, &iosb), STATUS_NOT_IMPLEMENTED);
}

TEST_F(ControlDevice, ProcessesStayInTheKeepListForTheirTimeout) {
  // Count-downs come every 5 s, here at 1, 6, 11, 16, 21, 26 and 31 s, and the third one after its
  // start removes a process. One started right after a count-down, at 1 s, lasts until 16 s, the
  // full 15 s. One started 1 ms before a count-down, at 20.999 s, loses a count almost at once and
  // goes at 31 s, after 10 s.
  CProcessKeepList& keep = CECtrlDevice::Instance()->KeepList();
  auto inList = [&](ULONG pid) {
    for (ULONG i = 0; i < keep.SlotCount(); ++i) {
      if (keep.ProcessIdOfSlot(i) == pid) return true;
    }
    return false;
  };
  clock.AdvanceMs(1'000);  // tick 0 counts down
  zvnt::ReportProcessCreate(reinterpret_cast<HANDLE>(1), reinterpret_cast<HANDLE>(100));
  EXPECT_EQ(keep.ProcessIdOfSlot(0), 100u);  // the first process takes slot 0
  clock.AdvanceMs(14'000);
  EXPECT_TRUE(inList(100));
  clock.AdvanceMs(1'000);  // 15 s after it started
  EXPECT_FALSE(inList(100));

  clock.AdvanceMs(4'999);  // just before the next count-down
  zvnt::ReportProcessCreate(reinterpret_cast<HANDLE>(1), reinterpret_cast<HANDLE>(200));
  clock.AdvanceMs(9'001);
  EXPECT_TRUE(inList(200));
  clock.AdvanceMs(1'000);  // 10 s after it started
  EXPECT_FALSE(inList(200));

  zvnt::ReportProcessCreate(reinterpret_cast<HANDLE>(1), reinterpret_cast<HANDLE>(300));
  zvnt::ReportProcessExit(reinterpret_cast<HANDLE>(1), reinterpret_cast<HANDLE>(300));
  EXPECT_FALSE(inList(300));  // gone at once when it ends
}

TEST(KeepList, TheThirtyThirdProcessTakesTheOldestSlotAndTimeoutZeroNeverRunsOut) {
  CProcessKeepList keep;
  keep.SetTimeout(0);
  // Ids start at 1 because 0 marks a free slot. The last id, one more than there are slots, wraps
  // to slot 0 and pushes out id 1; slot 1 keeps id 2.
  for (ULONG pid = 1; pid <= KEEP_SLOTS + 1; ++pid) keep.Add(pid);
  EXPECT_EQ(keep.ProcessIdOfSlot(0), KEEP_SLOTS + 1);
  EXPECT_EQ(keep.ProcessIdOfSlot(1), 2u);
  for (int i = 0; i < 100; ++i) keep.CountDown();
  EXPECT_EQ(keep.ProcessIdOfSlot(1), 2u);
  keep.Remove(2);
  EXPECT_EQ(keep.ProcessIdOfSlot(1), 0u);
}

// The image path of a running process, as the host tells the kernel, in the form the service stores: empty for
// a program on no volume, and for a process the caller may not see.
TEST_F(ControlDevice, ProcessNamesAreTheImagesTheSystemReports) {
  HostVolumes volumes;
  ASSERT_EQ(volumes.Mount(u"\\Device\\ZvImages"), STATUS_SUCCESS);
  volumes.Open(u"\\Device\\ZvImages\\");
  const ULONG self = static_cast<ULONG>(getpid());
  // Ids next to the test's own are just keys for the providers below. self + 3 is missing here,
  // which makes it no process; self + 5 has an image but no entry among the owners.
  const std::map<ULONG, std::pair<NTSTATUS, std::u16string>> host = {
      {self, {STATUS_SUCCESS, u"\\Device\\ZvImages\\bin\\app"}},
      {self + 1, {STATUS_SUCCESS, u"/usr/bin/app"}},
      {self + 2, {STATUS_ACCESS_DENIED, u""}},
      {self + 4, {STATUS_SUCCESS, u"\\Device\\ZvImages\\bin\\other"}},
      {self + 5, {STATUS_SUCCESS, u"\\Device\\ZvImages\\bin\\ownerless"}},
  };
  const std::map<ULONG, ULONG> owners = {{self, 1000}, {self + 1, 1000}, {self + 2, 1000}, {self + 4, 1001}};
  // The providers keep references to the two maps. This object is declared after them, so it is
  // destroyed first and takes the providers away before the maps go, also when an ASSERT leaves
  // the test early.
  struct ProvidersGo {
    ~ProvidersGo() {
      zvnt::SetProcessImageProvider({});
      zvnt::SetProcessOwnerProvider({});
    }
  } providersGo;
  zvnt::SetProcessImageProvider([&host](ULONG id, std::u16string& name) {
    const auto it = host.find(id);
    if (it == host.end()) return STATUS_INVALID_CID;
    name = it->second.second;
    return it->second.first;
  });
  zvnt::SetProcessOwnerProvider([&owners](ULONG id) -> std::optional<ULONG> {
    const auto it = owners.find(id);
    return it == owners.end() ? std::nullopt : std::optional<ULONG>(it->second);
  });
  // Without an identity no scope is opened and the request counts as the system's own, which is
  // not held to the owner of the process.
  const std::optional<CallerIdentity> system = std::nullopt, user = CallerIdentity{1000, false, 1000, 4242},
                                              admin = CallerIdentity{1002, true, 27, 4243};
  struct Case {
    std::optional<CallerIdentity> caller;
    ULONG processId;
    std::u16string imagePath;
    const char* why;
  } cases[] = {
      {system, self, u"?:\\bin\\app", "the volume has no drive letter"},
      {system, self + 1, u"", "a program on no volume"},
      {system, self + 2, u"NOT_SUPPORTED", "the host cannot tell"},
      {system, self + 3, u"", "no such process"},
      {user, self, u"?:\\bin\\app", "the caller's own process"},
      {user, self + 4, u"", "another user's process"},
      {user, self + 5, u"", "a process whose owner is unknown"},
      {admin, self + 4, u"?:\\bin\\other", "the admin group sees every process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<zvnt::RequestorScope> actingFor;
    if (c.caller) actingFor.emplace(*c.caller);
    DioProcessName request{};
    request.ProcessId = c.processId;
    const Answer answer = Send(DIO_NT_GETPROCESSNAME, Bytes(request), sizeof(DioProcessName));
    ASSERT_EQ(answer.Status, STATUS_SUCCESS);
    ASSERT_EQ(answer.Output.size(), sizeof(DioProcessName));
    DioProcessName reply;
    std::memcpy(&reply, answer.Output.data(), sizeof reply);
    // Copies the packed field, since EXPECT_EQ would bind a reference to it.
    EXPECT_EQ(ULONG{reply.ProcessId}, c.processId);
    std::u16string imagePath(c.imagePath);
    imagePath.resize(DIO_PATH_CHARS, u'\0');
    EXPECT_EQ(std::u16string(reply.ImagePath, DIO_PATH_CHARS), imagePath);
  }
  EXPECT_EQ(Count("DIO_NT_GETPROCESSNAME: Cannot resolve process DosName"), 1);
  // The two are the user's questions about self + 4 and self + 5. The missing process self + 3
  // leaves no such trace, although its reply is empty as well.
  EXPECT_EQ(Count("DIO_NT_GETPROCESSNAME: Cannot open process handle"), 2);
  Manager().PostBarrier();  // the mount's look for a cache file is done before the volume goes
}

// A preload reads a file through only when the caller itself may read it (its uid, group and supplementary
// groups, and every folder on the way), and the file is closed again whichever way it went.
TEST_F(ControlDevice, APreloadReadsOnlyWhatItsCallerMayReadAndClosesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr char16_t kDevice[] = u"\\Device\\ZvPreload";
  auto volumes = std::make_unique<HostVolumes>();
  ASSERT_EQ(volumes->Mount(kDevice), STATUS_SUCCESS);
  const std::string folder = volumes->Folder(kDevice);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "/locked").c_str(), 0700), 0);
  // Each file tests one rule: the inner file is readable to everybody, so its 0700 folder is what
  // stops the caller, and team.bin is open to root and group 4242 alone.
  const struct {
    const char* name;
    std::size_t size;
    mode_t mode;
    gid_t group;
  } files[] = {
      {"open.bin", 300'000, 0644, 0},
      {"secret.bin", 5'000, 0600, 0},
      {"team.bin", 7'000, 0640, 4242},
      {"locked/inner.bin", 9'000, 0644, 0},
  };
  for (const auto& f : files) {
    volumes->WriteHostFile(kDevice, f.name, std::string(f.size, 'z'));
    const std::string path = folder + "/" + f.name;
    ASSERT_EQ(::chown(path.c_str(), 0, f.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
  }
  std::u16string link = u"\\??\\P:", target = kDevice;
  UNICODE_STRING linkName{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2), link.data()};
  UNICODE_STRING targetName{static_cast<USHORT>(target.size() * 2), static_cast<USHORT>(target.size() * 2),
                            target.data()};
  ASSERT_EQ(IoCreateSymbolicLink(&linkName, &targetName), STATUS_SUCCESS);
  // Removes the drive letter however the test ends, an early return by an ASSERT included.
  struct LinkGoes {
    UNICODE_STRING* name;
    ~LinkGoes() { IoDeleteSymbolicLink(name); }
  } linkGoes{&linkName};

  // The two admins carry the privilege flag, yet file access goes by uid and groups: uid 65534
  // cannot read root's file. They differ in the supplementary group 4242, which is the group of
  // team.bin.
  const CallerIdentity admin{65534, true, 65534, 4243}, teamAdmin{65534, true, 65534, 4244, {4242}},
      root{0, true, 0, 4245};
  const struct {
    CallerIdentity caller;
    std::u16string path;
    bool read;
    const char* why;
  } cases[] = {
      {admin, u"P:\\open.bin", true, "a file everyone may read"},
      {admin, u"P:\\secret.bin", false, "root's own file"},
      {admin, u"P:\\team.bin", false, "a group the caller is not in"},
      {teamAdmin, u"P:\\team.bin", true, "a supplementary group of the caller"},
      {admin, u"P:\\locked\\inner.bin", false, "a folder the caller may not enter"},
      {root, u"P:\\secret.bin", true, "root reads everything"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string name = "\\??\\" + std::string(c.path.begin(), c.path.end());
    // Traces pile up over the cases, and secret.bin is asked for twice with different results, so
    // the difference is checked and not the total.
    const int readBefore = Count("DIO_NT_PRELOAD_FILE: Read ");
    const int failedBefore = Count("DIO_NT_PRELOAD_FILE: Open file failed " + name);
    std::vector<BYTE> input(DIO_PATH_CHARS * sizeof(WCHAR), 0);
    std::memcpy(input.data(), c.path.data(), c.path.size() * sizeof(WCHAR));
    {
      zvnt::RequestorScope actingFor(c.caller);
      // A file that may not be opened is no error to the caller; the trace is where the outcome
      // shows.
      EXPECT_EQ(Send(DIO_NT_PRELOAD_FILE, input, 0).Status, STATUS_SUCCESS);
    }
    EXPECT_EQ(Count("DIO_NT_PRELOAD_FILE: Read ") - readBefore, c.read ? 1 : 0);
    EXPECT_EQ(Count("DIO_NT_PRELOAD_FILE: Open file failed " + name) - failedBefore, c.read ? 0 : 1);
  }
  EXPECT_EQ(Count("DIO_NT_PRELOAD_FILE: Read 300000 bytes of the file \\??\\P:\\open.bin"), 1);
  EXPECT_EQ(Count("DIO_NT_PRELOAD_FILE: Read 7000 bytes of the file \\??\\P:\\team.bin"), 1);
  // The cache manager's own look at the volume could still hold a file open and make the dismount
  // fail for a reason that is not the preload's.
  Manager().PostBarrier();
  EXPECT_EQ(volumes->Dismount(kDevice), STATUS_SUCCESS) << "a preloaded file was left open";
}

void CountVolume(PDEVICE_OBJECT, PVOID count) { ++*static_cast<int*>(count); }

TEST_F(ControlDevice, EveryVolumeFilterIsListedOnceWithMoreThanTenDevices) {
  auto volumes = std::make_unique<HostVolumes>();
  constexpr int kVolumes = 12;
  for (int i = 0; i < kVolumes; ++i) {
    ASSERT_EQ(volumes->Mount(u"\\Device\\ZvEnum" + std::u16string(1, char16_t(u'A' + i))), STATUS_SUCCESS);
    volumes->Open(u"\\Device\\ZvEnum" + std::u16string(1, char16_t(u'A' + i)) + u"\\");
  }
  int count = 0;
  CECtrlDevice::EnumVolumes(&CountVolume, &count);
  EXPECT_EQ(count, kVolumes);
  // Each mount asked the cache manager to look for a cache file there; the volumes stay until it has looked.
  CECtrlDevice::Instance()->Manager().PostBarrier();
  volumes.reset();
}

// Each mount asks the cache manager to look for a cache file on the volume; a dismount right after it races
// that lookup's opens, which must end with the file or an error and leave nothing of the volume behind.
TEST_F(ControlDevice, VolumesDismountedWhileTheCacheManagerLooksAtThemGoCleanly) {
  HostVolumes volumes;
  const std::u16string device = u"\\Device\\ZvGone";
  // The rounds share one device name, so a later mount also shows that the round before left
  // nothing in the way.
  for (int round = 0; round < 16; ++round) {
    ASSERT_EQ(volumes.Mount(device), STATUS_SUCCESS);
    NTSTATUS status = STATUS_DEVICE_BUSY;
    // Busy means the lookup still has the volume open, which passes; the limit turns an open that
    // is never closed into a failed test in place of a hang.
    for (int tries = 0; tries < 1'000'000 && status == STATUS_DEVICE_BUSY; ++tries) {
      status = volumes.Dismount(device);
      if (status == STATUS_DEVICE_BUSY) std::this_thread::yield();
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  CECtrlDevice::Instance()->Manager().PostBarrier();
}

// The driver looks for unmanaged RAM on the first question after its start: of the RAM the firmware names above
// the managed end, the largest range whose first page answers is found.
TEST_F(ControlDevice, UnmanagedMemoryIsLookedForOnTheFirstQuestion) {
  constexpr ULONGLONG GB = 1ULL << 30;
  zvnt::PhysicalMemory machine;
  // Managed RAM ends at 2 GB, and of the firmware's two ranges above it just 4 to 5 GB has memory
  // behind it. The range at 5 GB does not answer, so the size found is 1 GB; taken as one range
  // they would give 2 GB. The map's end addresses are inclusive.
  ASSERT_TRUE(machine.AddRange(zvnt::PhysicalKind::ManagedRam, 1ULL << 20, 2 * GB - (1ULL << 20)));
  ASSERT_TRUE(machine.AddRange(zvnt::PhysicalKind::UnmanagedRam, 4 * GB, 1 * GB));
  zvnt::ScopedPhysicalMemory useMachine(machine);
  zvtest::TempDir dir("unmem");
  zvtest::WriteFirmwareMap(dir.path() + "/memmap", {{0x100000, 2 * GB - 1, "System RAM"},
                                                    {4 * GB, 5 * GB - 1, "System RAM"},
                                                    {5 * GB, 6 * GB - 1, "System RAM"}});
  zvnt::ScopedFirmwareMemoryMapFolder useMap(dir.path() + "/memmap");

  const Answer answer = Send(DIO_NT_GET_UNMANAGED_MEMORY, {}, sizeof(DioUnmanagedMemory));
  ASSERT_EQ(answer.Status, STATUS_SUCCESS);
  ASSERT_EQ(answer.Output.size(), sizeof(DioUnmanagedMemory));
  DioUnmanagedMemory found;
  std::memcpy(&found, answer.Output.data(), sizeof found);
  EXPECT_EQ(found.Status, DIO_UM_FOUND);
  EXPECT_EQ(ULONGLONG{found.Size}, 1 * GB);
  // The first page of a range is mapped to try it; the mapping must be gone again.
  EXPECT_EQ(machine.LiveMappings(), 0u);
}

// A volume dismounted through an open of it loses its file system's volume device and with it the filter; the
// driver opens the volume once afterwards, so that it is mounted and filtered again. A volume that simply goes
// is left alone.
TEST_F(ControlDevice, AVolumeDismountedThroughItsOwnOpenIsMountedAndFilteredAgain) {
  for (const bool dismountedByOpen : {true, false}) {
    SCOPED_TRACE(dismountedByOpen ? "dismounted through its open" : "gone by itself");
    debugger.Clear();
    MiniFileSystem fs;
    std::u16string text = u"\\Device\\ZvLockDisk";
    UNICODE_STRING name{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
    PDEVICE_OBJECT disk = nullptr;
    PDRIVER_OBJECT diskDriver = zvnt::CreateDriverObject(u"\\Driver\\Disk");
    ASSERT_EQ(IoCreateDevice(diskDriver, 0, &name, FILE_DEVICE_DISK, 0, FALSE, &disk), STATUS_SUCCESS);
    VPB vpb{};
    vpb.Size = sizeof(VPB);
    vpb.RealDevice = disk;
    disk->Vpb = &vpb;
    ASSERT_EQ(zvnt::MountVolume(disk), STATUS_SUCCESS);
    // Work the mount hands to system threads has to end before the filter is looked for.
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    PDEVICE_OBJECT first = fs.VolumeDevice(disk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->AttachedDevice, nullptr) << "filtered";

    PFILE_OBJECT volumeOpen = nullptr;
    PDEVICE_OBJECT top = nullptr;
    // `top` is the top of the device stack, so the request sent to it passes through the filter
    // before it reaches the file system.
    ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_READ_DATA, &volumeOpen, &top), STATUS_SUCCESS);
    if (dismountedByOpen) {
      IO_STATUS_BLOCK iosb{};
      KEVENT done;
      KeInitializeEvent(&done, NotificationEvent, FALSE);
      PIRP irp = IoBuildDeviceIoControlRequest(FSCTL_DISMOUNT_VOLUME, top, nullptr, 0, nullptr, 0, FALSE, &done, &iosb);
      ASSERT_NE(irp, nullptr);
      PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
      // IoBuildDeviceIoControlRequest fills in a device control request; the two codes turn it
      // into the file system control a user's FSCTL arrives as.
      next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
      next->MinorFunction = IRP_MN_USER_FS_REQUEST;
      next->FileObject = volumeOpen;
      if (IoCallDriver(top, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      ASSERT_EQ(iosb.Status, STATUS_SUCCESS);
    }
    fs.Dismount(disk);  // the file system lets its volume device go
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());

    PDEVICE_OBJECT again = fs.VolumeDevice(disk);
    // In the round without the request nothing opens the volume again, so no volume device may
    // appear.
    EXPECT_EQ(again != nullptr, dismountedByOpen);
    if (again != nullptr) {
      EXPECT_NE(again->AttachedDevice, nullptr) << "filtered again";
    }
    EXPECT_EQ(Count("CECtrlDevice:OnTryAccessVolumeWi: Complete"), dismountedByOpen ? 1 : 0);
    ObDereferenceObject(volumeOpen);
    Manager().PostBarrier();  // the cache manager's look at the mounted volume has ended
    // The dismount may leave work with system threads and the cache manager; both must be done
    // before the disk and its driver go.
    fs.Dismount(disk);
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    Manager().PostBarrier();
    IoDeleteDevice(disk);
    ObDereferenceObject(diskDriver);
  }
}

}  // namespace
}  // namespace zv::test
