/*
 * Points ZENVARO_ROOT at a temporary folder and puts the earlier value back at the end. The
 * variable belongs to the whole process, so objects that overlap must end in reverse order.
 */
#include "testsupport/private_root.h"

#include "platform/base/utf.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zvtest {

PrivateRoot::PrivateRoot() {
  if (const char* old = std::getenv("ZENVARO_ROOT")) {
    m_hadRoot = true;
    // Copied, since setenv may invalidate the pointer from getenv.
    m_oldRoot = old;
  }
  setenv("ZENVARO_ROOT", m_dir.path().c_str(), 1);
  std::filesystem::create_directories(m_dir / "etc/zenvaro");
}

PrivateRoot::~PrivateRoot() {
  if (m_hadRoot) setenv("ZENVARO_ROOT", m_oldRoot.c_str(), 1);
  else unsetenv("ZENVARO_ROOT");
}

std::string PrivateRoot::AddVolume(const std::u16string& device, char16_t letter, zv::VolumeKind kind) {
  zv::VolumeMapEntry entry;
  entry.device = device;
  entry.letter = letter;
  entry.kind = kind;
  // The folder is named after the device's last part; without a backslash, rfind's npos plus 1 is
  // 0 and the whole name is used.
  entry.directory = m_dir / ("volumes/" + zv::Utf16ToUtf8(device.substr(device.rfind(u'\\') + 1)));
  std::filesystem::create_directories(entry.directory);
  std::string error;
  if (!m_map.Add(entry, &error)) throw std::runtime_error("volume map: " + error);
  std::ofstream(zv::VolumeMap::ConfigPath()) << m_map.Format();
  return entry.directory;
}

}  // namespace zvtest
