// A private ZENVARO_ROOT for one test: its own volume map and data folders, never the machine's.
#pragma once

#include "platform/host/volume_map.h"
#include "testsupport/temp_dir.h"

#include <string>

namespace zvtest {

class PrivateRoot {
 public:
  PrivateRoot();
  ~PrivateRoot();
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;

  const std::string& path() const { return m_dir.path(); }
  // Makes a folder under the root that serves as a volume's directory and writes it into the volume map.
  std::string AddVolume(const std::u16string& device, char16_t letter,
                        zv::VolumeKind kind = zv::VolumeKind::Fixed);

 private:
  TempDir m_dir{"root"};
  zv::VolumeMap m_map;
  std::string m_oldRoot;
  bool m_hadRoot = false;
};

}  // namespace zvtest
