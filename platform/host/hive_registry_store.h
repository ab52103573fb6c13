// The kernel model's registry over the machine hive that the programs use (registry_hive_files.h), so that the
// driver's settings under "\Registry\Machine\..." are the values the programs read and write under
// HKEY_LOCAL_MACHINE. Keys outside "\Registry\Machine" do not exist.
#pragma once

#include <memory>

#include "platform/nt/registry_store.h"

namespace zv::win32 {
class RegistryHive;
}

namespace zv {

class HiveRegistryStore : public zvnt::RegistryStore {
 public:
  explicit HiveRegistryStore(std::shared_ptr<win32::RegistryHive> hive);

  bool KeyExists(const std::u16string& key) override;
  NTSTATUS CreateKey(const std::u16string& key) override;
  NTSTATUS QueryValue(const std::u16string& key, const std::u16string& name, zvnt::RegistryValue* value) override;
  NTSTATUS SetValue(const std::u16string& key, const std::u16string& name, const zvnt::RegistryValue& value) override;

 private:
  std::shared_ptr<win32::RegistryHive> m_hive;
};

}  // namespace zv
