// The kernel model as the daemon runs it: the main thread's own thread object, the machine's RAM (for memory
// caches; the host backs only the pages that are touched), the registry over the machine hive that the
// programs share, and the disk file system hostfs.
#pragma once

#include <memory>
#include <string>

#include "platform/nt/physical_memory.h"
#include "platform/nt/registry_store.h"

namespace zv {

class KernelModelBoot {
 public:
  KernelModelBoot();
  ~KernelModelBoot();  // leaves hostfs loaded: a file system goes only with the system
  KernelModelBoot(const KernelModelBoot&) = delete;
  KernelModelBoot& operator=(const KernelModelBoot&) = delete;

  // False with the reason in *error.
  bool Start(std::string* error);

 private:
  zvnt::PhysicalMemory m_machine;
  std::unique_ptr<zvnt::ScopedPhysicalMemory> m_useMachine;
  std::unique_ptr<zvnt::RegistryStore> m_registry;
  std::unique_ptr<zvnt::ScopedRegistryStore> m_useRegistry;
};

}  // namespace zv
