// The kernel model's process queries answered from /proc: a program on a volume by its native name, any other by
// its host path, a process that ended as no process.
#include "platform/host/kernel_process_images.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/host/process_image.h"
#include "platform/nt/process_query.h"
#include "platform/nt/requestor.h"

namespace {

// Read once, before the tests run. The link gives the absolute path of the test binary, and each
// expected image name below is derived from it.
const std::filesystem::path kSelf = std::filesystem::read_symlink("/proc/self/exe");

// One fixed volume, whose directory decides whether the test binary lies on it. The Add is checked
// with EXPECT because ASSERT needs a function that returns void.
zv::VolumeMap MapHolding(const std::string& directory) {
  zv::VolumeMap map;
  EXPECT_TRUE(map.Add({u"\\Device\\ZvImages", u'E', zv::VolumeKind::Fixed, directory, ""}));
  return map;
}

TEST(KernelProcessImages, OnAVolumeByNativeNameElsewhereByHostPath) {
  const ULONG self = static_cast<ULONG>(getpid());
  std::u16string name;
  // The volume starts at the binary's own folder, so what follows the device name is the file name
  // alone: /build/bin/t becomes \Device\ZvImages\t.
  ASSERT_EQ(zv::KernelProcessImageName(MapHolding(kSelf.parent_path().string()), self, name), STATUS_SUCCESS);
  EXPECT_EQ(name, u"\\Device\\ZvImages\\" + kSelf.filename().u16string());
  // This volume does not hold the binary, so the same pid now yields the plain host path, and name
  // is replaced, not appended to.
  ASSERT_EQ(zv::KernelProcessImageName(MapHolding("/nonexistent/volume"), self, name), STATUS_SUCCESS);
  EXPECT_EQ(name, kSelf.u16string());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the exit handlers and stream flushes it copied from the
  // test program.
  if (child == 0) _exit(0);
  // Until it is reaped, an ended child keeps its entry in /proc as a zombie, so the query must
  // come after this wait.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // A volume at the root holds every absolute path, so the status must come from the missing
  // process and not from the volume map.
  EXPECT_EQ(zv::KernelProcessImageName(MapHolding("/"), static_cast<ULONG>(child), name), STATUS_INVALID_CID);
  // As a signed 32-bit number this is -16, and as an unsigned one it lies far above the highest
  // pid Linux gives out.
  EXPECT_EQ(zv::KernelProcessImageName(MapHolding("/"), 0xFFFFFFF0u, name), STATUS_INVALID_CID);
}

TEST(KernelProcessImages, AnswerTheKernelModelWhileTheyLive) {
  const HANDLE self = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid()));
  PEPROCESS process = nullptr;
  {
    // The block bounds the life of the provider, because the last check of this test needs it
    // destroyed.
    zv::KernelProcessImages images(MapHolding(kSelf.parent_path().string()));
    ASSERT_EQ(PsLookupProcessByProcessId(self, &process), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    ASSERT_EQ(ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, 0, *PsProcessType, KernelMode, &handle),
              STATUS_SUCCESS);
    // The open handle holds a reference of its own, so the one from the lookup can go before the
    // query.
    ObDereferenceObject(process);
    // The answer is a string header followed by its characters in the same buffer, so the room for
    // the text has to come right after the header.
    struct {
      UNICODE_STRING Name;
      WCHAR Text[4096];
    } answer{};
    ASSERT_EQ(ZwQueryInformationProcess(handle, ProcessImageFileName, &answer, sizeof answer, nullptr),
              STATUS_SUCCESS);
    // Length counts bytes, so it is divided by the size of a character.
    EXPECT_EQ(std::u16string(answer.Name.Buffer, answer.Name.Length / sizeof(WCHAR)),
              u"\\Device\\ZvImages\\" + kSelf.filename().u16string());
    ZwClose(handle);
  }
  EXPECT_EQ(PsLookupProcessByProcessId(self, &process), STATUS_INVALID_PARAMETER) << "the provider went";
}

// Opens made for a caller: a user opens his own processes, root and the admin group every one.
TEST(KernelProcessImages, ACallerOpensOnlyTheProcessesItMaySee) {
  zv::KernelProcessImages images(MapHolding("/nonexistent/volume"));
  const ULONG me = ::geteuid();
  // me + 1 is the id of some other user: refused as an ordinary caller, let in as a privileged
  // one.
  const struct {
    zv::CallerIdentity caller;
    NTSTATUS expected;
  } cases[] = {
      {{me, false}, STATUS_SUCCESS},
      {{me + 1, false}, STATUS_ACCESS_DENIED},
      {{me + 1, true}, STATUS_SUCCESS},
  };
  PEPROCESS process = nullptr;
  ASSERT_EQ(PsLookupProcessByProcessId(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())), &process),
            STATUS_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller.Uid);
    // Made anew on each pass, so that one caller's identity does not reach into the next case.
    zvnt::RequestorScope actingFor(c.caller);
    HANDLE handle = nullptr;
    // UserMode makes the access check count. With KernelMode, as in the test before, the requested
    // access is granted without one.
    EXPECT_EQ(ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, PROCESS_QUERY_LIMITED_INFORMATION,
                                    *PsProcessType, UserMode, &handle),
              c.expected);
    if (handle != nullptr) ZwClose(handle);
  }
  ObDereferenceObject(process);
}

TEST(ProcessOwner, IsTheUserAProcessRunsAs) {
  EXPECT_EQ(zv::ProcessOwnerOf(getpid()), ::geteuid());
  // The check of the test's own process has already run for every user; just the rest needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "making a process of another user needs root";
  // The pipe tells the parent when the child has changed its user. Without it the owner could be
  // read while the child still runs as root.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char byte = ::setresuid(65534, 65534, 65534) == 0 ? 1 : 0;
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its writing end, so a child that dies early gives end of file here (read
  // returns 0) and not an endless wait.
  const bool switched = ::read(ready[0], &byte, 1) == 1 && byte == 1;
  ::close(ready[0]);
  // The owner is read while the child is paused, and the child is killed and reaped before the
  // result is asserted, so a wrong owner leaves no process behind.
  const std::optional<uid_t> owner = zv::ProcessOwnerOf(child);
  ::kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(switched);
  EXPECT_EQ(owner, 65534u);
  EXPECT_EQ(zv::ProcessOwnerOf(child), std::nullopt) << "a process that ended has no owner";
}

}  // namespace
