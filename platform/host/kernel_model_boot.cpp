/*
 * Brings up the kernel model in a fixed order: thread object, physical memory, registry, then
 * hostfs. The first step that fails ends the start with a reason, and what was installed before it
 * stays until the object is destroyed.
 */
#include "platform/host/kernel_model_boot.h"

#include <unistd.h>

#include "platform/host/hive_registry_store.h"
#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/system_thread.h"
#include "platform/win32/registry_hive_files.h"

namespace zv {
namespace {

// Where the model's RAM starts: the first megabyte stays the firmware's, as on a PC.
constexpr ULONGLONG kRamBase = 1ULL << 20;

// sysconf gives -1 when it cannot tell; that becomes 0, which Start refuses.
ULONGLONG HostRamBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<ULONGLONG>(pages) * PAGE_SIZE : 0;
}

}  // namespace

KernelModelBoot::KernelModelBoot() = default;
// Members go in reverse order of declaration, so each scoped registration ends before the registry
// or memory it was given.
KernelModelBoot::~KernelModelBoot() = default;

bool KernelModelBoot::Start(std::string* error) {
  PsGetCurrentThread();
  const ULONGLONG ram = HostRamBytes();
  if (ram == 0 || !m_machine.AddRange(zvnt::PhysicalKind::ManagedRam, kRamBase, ram)) {
    *error = "cannot describe the machine's memory to the kernel model";
    return false;
  }
  m_useMachine = std::make_unique<zvnt::ScopedPhysicalMemory>(m_machine);

  DWORD hiveError = 0;
  auto hive = win32::AcquireRegistryHive(win32::RegistryHiveKind::LocalMachine, &hiveError);
  // A hive that opens but is not writable sets off no error of its own, so the message then gives
  // 5, the Win32 code for access denied.
  if (hive == nullptr || !hive->Writable()) {
    *error = "cannot open the machine registry " + win32::RegistryHivePath(win32::RegistryHiveKind::LocalMachine) +
             " for writing (error " + std::to_string(hive == nullptr ? hiveError : 5) + ")";
    return false;
  }
  m_registry = std::make_unique<HiveRegistryStore>(std::move(hive));
  m_useRegistry = std::make_unique<zvnt::ScopedRegistryStore>(*m_registry);

  const NTSTATUS loaded = zvnt::hostfs::Load();
  // A name collision passes as success: hostfs stays loaded after an earlier object has gone.
  if (!NT_SUCCESS(loaded) && loaded != STATUS_OBJECT_NAME_COLLISION) {
    *error = "cannot load the file system hostfs";
    return false;
  }
  return true;
}

}  // namespace zv
