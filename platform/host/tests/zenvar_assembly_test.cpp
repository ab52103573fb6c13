// The pieces the daemon is put together from: control requests reaching the control device as the caller's
// requests, the driver's settings in the machine hive the programs read, the pid file, the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/control_codes.h"
#include "driver/control_dispatch.h"
#include "driver/tests/fake_control_handlers.h"
#include "platform/host/control_device_requests.h"
#include "platform/host/hive_registry_store.h"
#include "platform/host/pid_file.h"
#include "platform/host/zenvar_command_line.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/registry.h"
#include "platform/nt/requestor.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/unicode_string.h"
#include "platform/win32/registry_hive_files.h"
#include "testsupport/private_root.h"

namespace {

// A control device of a driver of the test's own that answers as the driver's dispatch does, on its fast path
// and as request packets, with the identity of the thread that sent the request.
class StandInControlDevice {
 public:
  // Sets up driver, fast path and device in the order they depend on each other. s_self comes
  // first because the callbacks are static and reach the object through it.
  StandInControlDevice() {
    s_self = this;
    m_driver = zvnt::CreateDriverObject(u"\\Driver\\ZenvarTest");
    m_driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DeviceControl;
    m_driver->MajorFunction[IRP_MJ_CREATE] = &Succeed;
    m_driver->MajorFunction[IRP_MJ_CLEANUP] = &Succeed;
    m_driver->MajorFunction[IRP_MJ_CLOSE] = &Succeed;
    m_fastIo.SizeOfFastIoDispatch = sizeof m_fastIo;
    m_fastIo.FastIoDeviceControl = &FastDeviceControl;
    m_driver->FastIoDispatch = &m_fastIo;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, zv::CONTROL_DEVICE_NAME);
    EXPECT_EQ(IoCreateDevice(m_driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_device), STATUS_SUCCESS);
    // With buffered I/O a request packet carries input and output in one system buffer, which
    // DeviceControl relies on.
    m_device->Flags |= DO_BUFFERED_IO;
    // A device created outside a driver's entry routine has to clear this flag itself; NT refuses
    // opens while it is set.
    m_device->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  // The device goes before the driver it belongs to, and s_self last, since the callbacks use it.
  ~StandInControlDevice() {
    IoDeleteDevice(m_device);
    ObDereferenceObject(m_driver);
    s_self = nullptr;
  }

  zv::test::FakeControlHandlers handlers;
  // The identity seen by the latest request. Both paths write it, so after a declined fast call
  // the packet's value stands.
  zv::CallerIdentity seen{};
  std::string paths;  // "F" for each request the fast path took, "R" for each request packet

 private:
  // Without a requestor the thread acts for the daemon itself, which counts as uid 0 and
  // privileged.
  static zv::CallerIdentity Caller() {
    const zv::CallerIdentity* caller = zvnt::CurrentRequestor();
    return caller != nullptr ? *caller : zv::CallerIdentity{0, true};
  }
  static BOOLEAN FastDeviceControl(PFILE_OBJECT, BOOLEAN, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, ULONG code, PIO_STATUS_BLOCK iosb, PDEVICE_OBJECT) {
    s_self->seen = Caller();
    const zv::ControlStatus status = zv::DeviceIoControlDispatch(s_self->handlers, code, input, inputLength, output,
                                                                 outputLength, s_self->seen, zv::ControlPath::Fast);
    // FALSE declines the call, and the request then comes again as a packet. The letter is added
    // after this test, so a refused request leaves "R" and not "FR".
    if (!NT_SUCCESS(status.Status)) return FALSE;
    s_self->paths += 'F';
    iosb->Status = status.Status;
    iosb->Information = status.Information;
    return TRUE;
  }
  static NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, 0);
    return STATUS_SUCCESS;
  }
  // Answers the same request as a packet. Unlike the fast path it reports failures too, so this is
  // where a refusal gets its final status.
  static NTSTATUS DeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    s_self->paths += 'R';
    s_self->seen = Caller();
    const zv::ControlStatus status = zv::DeviceIoControlDispatch(
        s_self->handlers, stack->Parameters.DeviceIoControl.IoControlCode, irp->AssociatedIrp.SystemBuffer,
        stack->Parameters.DeviceIoControl.InputBufferLength, irp->AssociatedIrp.SystemBuffer,
        stack->Parameters.DeviceIoControl.OutputBufferLength, s_self->seen, zv::ControlPath::Request);
    irp->IoStatus.Status = status.Status;
    irp->IoStatus.Information = status.Information;
    IoCompleteRequest(irp, 0);
    // Returned from the local copy, because the packet must not be touched once it is completed.
    return status.Status;
  }

  // The callbacks find a single object through this, so one such device can exist at a time.
  static inline StandInControlDevice* s_self = nullptr;
  // The driver object keeps a pointer to this table, so it has to live as long as the driver.
  FAST_IO_DISPATCH m_fastIo{};
  PDRIVER_OBJECT m_driver = nullptr;
  PDEVICE_OBJECT m_device = nullptr;
};

// Sends requests first without a device, then for a user and an admin, and checks the reply, the
// path taken and the identity the driver saw.
TEST(ControlDeviceRequests, ReachTheControlDeviceAsTheCallersRequests) {
  PsGetCurrentThread();
  const zv::ControlDeviceRequests send;
  const zv::CallerIdentity user{1000, false, 1000, 4242};
  const zv::CallerIdentity admin{0, true};
  EXPECT_EQ(send(zv::DIO_NT_GET_VERSION, {}, 4, admin).Status, STATUS_OBJECT_NAME_NOT_FOUND) << "no device";

  StandInControlDevice device;
  struct Case {
    const char* what;
    ULONG code;
    ULONG outputLength;
    zv::CallerIdentity caller;
    NTSTATUS status;
    ULONG information;
    const char* paths;  // tried on the fast path first, as a packet when it declines
  };
  // The admin's cache reset succeeds but still shows "R": the dispatch declines it on the fast
  // path and carries it out as a packet.
  const Case cases[] = {
      {"read-only code for a user", zv::DIO_NT_GET_VERSION, 4, user, STATUS_SUCCESS, 4, "F"},
      {"state change refused to a user", zv::DIO_NT_RESET_CACHE, 0, user, STATUS_ACCESS_DENIED, 0, "R"},
      {"state change for an admin", zv::DIO_NT_RESET_CACHE, 0, admin, STATUS_SUCCESS, 0, "R"},
      {"unknown code", 0x22FFFC, 16, admin, STATUS_NOT_IMPLEMENTED, 0, "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The callbacks append to paths, so letters from the case before would spoil the comparison.
    device.paths.clear();
    const zv::ControlReply reply = send(c.code, {}, c.outputLength, c.caller);
    EXPECT_EQ(device.paths, c.paths);
    EXPECT_EQ(reply.Status, c.status);
    EXPECT_EQ(reply.Information, c.information);
    // The output is cut to the bytes reported. The refused and unknown codes give an empty one,
    // even though the unknown code offered room for 16.
    EXPECT_EQ(reply.Output.size(), c.information);
    EXPECT_EQ(device.seen.Uid, c.caller.Uid);
    EXPECT_EQ(device.seen.Privileged, c.caller.Privileged);
    EXPECT_EQ(device.seen.ProcessId, c.caller.ProcessId);
  }
  const zv::ControlReply version = send(zv::DIO_NT_GET_VERSION, {}, 4, user);
  ULONG number = 0;
  // Must hold before the copy below, which reads four bytes from the output.
  ASSERT_EQ(version.Output.size(), sizeof number);
  std::memcpy(&number, version.Output.data(), sizeof number);
  EXPECT_EQ(number, zv::DriverVersion);
  EXPECT_EQ(zvnt::CurrentRequestor(), nullptr) << "the sending thread acts for the daemon again";
}

TEST(HiveRegistryStore, DriverSettingsAreTheMachineHivesValues) {
  // Declared first, so it outlives the hive and the store that are used under it.
  zvtest::PrivateRoot root;
  DWORD error = 0;
  auto hive = zv::win32::AcquireRegistryHive(zv::win32::RegistryHiveKind::LocalMachine, &error);
  ASSERT_NE(hive, nullptr) << error;
  zv::HiveRegistryStore store(hive);
  const std::u16string key = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Zenvar\\Parameters";
  // CreateKey makes one level and fails without a parent; CreateRegistryKeyPath also makes the
  // missing keys above.
  EXPECT_EQ(store.CreateKey(key), STATUS_OBJECT_NAME_NOT_FOUND) << "its parent is missing";
  ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, key), STATUS_SUCCESS);
  // Key paths match without regard to case.
  EXPECT_TRUE(store.KeyExists(u"\\REGISTRY\\MACHINE\\system\\currentcontrolset\\services\\zenvar"));
  EXPECT_FALSE(store.KeyExists(u"\\Registry\\User\\SYSTEM"));
  // The hive's prefix has to end at a separator, so MachineX must not pass for Machine.
  EXPECT_FALSE(store.KeyExists(u"\\Registry\\MachineX\\SYSTEM"));

  // The number 1 as a REG_DWORD, low byte first.
  zvnt::RegistryValue one{REG_DWORD, {1, 0, 0, 0}};
  ASSERT_EQ(store.SetValue(key, u"EnableCache", one), STATUS_SUCCESS);
  zv::win32::RegistryKeyId id = 0;
  // Read back through the hive rather than the store, to show that the value is in the hive other
  // readers use. The path starts below \Registry\Machine, which stands for the hive's root.
  ASSERT_EQ(hive->OpenKey(zv::win32::kRegistryRootKey,
                          {u"SYSTEM", u"CurrentControlSet", u"Services", u"Zenvar", u"Parameters"}, &id),
            DWORD{0}) << "ERROR_SUCCESS";
  zv::win32::RegistryValue seen;
  ASSERT_EQ(hive->QueryValue(id, u"ENABLECACHE", &seen), DWORD{0}) << "ERROR_SUCCESS";
  EXPECT_EQ(seen.type, REG_DWORD);
  EXPECT_EQ(seen.data, std::vector<BYTE>({1, 0, 0, 0}));

  zvnt::RegistryValue back;
  EXPECT_EQ(store.QueryValue(key, u"enablecache", &back), STATUS_SUCCESS);
  EXPECT_EQ(back.Data, one.Data);
  EXPECT_EQ(store.QueryValue(key, u"TraceLevel", &back), STATUS_OBJECT_NAME_NOT_FOUND);
  // Setting a value does not create the key it would go in.
  EXPECT_EQ(store.SetValue(key + u"\\Missing", u"X", one), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(PidFile, OneDaemonPerRootAndALeftOverFileIsReplaced) {
  zvtest::PrivateRoot root;
  {
    // The inner scope ends both objects before the check that the file is gone.
    zv::PidFile first;
    std::string error;
    ASSERT_TRUE(first.Take(&error)) << error;
    std::ifstream text(zv::PidFile::Path());
    pid_t pid = 0;
    text >> pid;
    EXPECT_EQ(pid, ::getpid());
    zv::PidFile second;
    // Both objects belong to one process, so the refusal can't depend on the holder having another
    // pid.
    EXPECT_FALSE(second.Take(&error));
    EXPECT_NE(error.find("runs already"), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(zv::PidFile::Path()));

  // The file alone must not count as a running daemon. The temporary stream closes it before Take
  // looks.
  std::ofstream(zv::PidFile::Path()) << "99999\n";  // a daemon that died left it, unlocked
  zv::PidFile again;
  std::string error;
  EXPECT_TRUE(again.Take(&error)) << error;
}

TEST(ZenvarCommandLine, ForegroundRunUsageAndMistakes) {
  using Action = zv::ZenvarCommandLine::Action;
  // Help after --foreground still gives the usage, while an extra word after -f spoils the whole
  // line.
  const struct {
    std::vector<std::string> arguments;
    Action action;
  } cases[] = {
      {{}, Action::Run},
      {{"--foreground"}, Action::Run},
      {{"-f"}, Action::Run},
      {{"--help"}, Action::Usage},
      {{"--foreground", "-h"}, Action::Usage},
      {{"--daemon"}, Action::Invalid},
      {{"-f", "extra"}, Action::Invalid},
  };
  for (const auto& c : cases) {
    const zv::ZenvarCommandLine line = zv::ParseZenvarCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
    // A problem text is there exactly when the line is invalid.
    EXPECT_EQ(line.problem.empty(), c.action != Action::Invalid);
  }
}

}  // namespace
