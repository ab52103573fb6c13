// A registry store kept in one file. Every change rewrites the file crash-safely: the whole content goes to a
// temporary file that is flushed to disk and then renamed over the old one, so a crash leaves either the old
// or the new content, never a mix.
#pragma once

#include <string>

#include "platform/nt/registry_store.h"

namespace zvnt {

class FileRegistryStore : public MemoryRegistryStore {
 public:
  explicit FileRegistryStore(std::string path);
  // Reads the file; a missing file is an empty store. STATUS_UNSUCCESSFUL when it cannot be read or parsed
  // (the store then stays empty).
  NTSTATUS Load();

 private:
  NTSTATUS Changed() override;
  std::string m_path;
};

}  // namespace zvnt
