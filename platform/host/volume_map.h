// The volume map stands for the mount manager and drive letters: it names each volume's directory,
// device name, drive letter, kind and FUSE view. It lives in $ZENVARO_ROOT/etc/zenvaro/volumes.conf:
//
//   [volume]
//   device = \Device\HarddiskVolume1
//   letter = C                 (optional)
//   kind = fixed               (fixed | removable | ram)
//   directory = /srv/data      (absolute)
//   view = /mnt/zenvaro/c      (optional)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum class VolumeKind { Fixed, Removable, Ram };

struct VolumeMapEntry {
  std::u16string device;   // "\Device\..."
  char16_t letter = 0;     // upper case, 0 when the volume has none
  VolumeKind kind = VolumeKind::Fixed;
  std::string directory;
  std::string view;
};

class VolumeMap {
 public:
  static std::string ConfigPath();
  // The map of the current root; an absent file is an empty map.
  static std::optional<VolumeMap> Load(std::string* error = nullptr);
  static std::optional<VolumeMap> Parse(std::string_view text, std::string* error = nullptr);
  std::string Format() const;

  const std::vector<VolumeMapEntry>& Entries() const { return m_entries; }
  const VolumeMapEntry* FindByLetter(char16_t letter) const;
  // Case-insensitive match of a device name such as "\Device\HarddiskVolume1".
  const VolumeMapEntry* FindByDevice(std::u16string_view device) const;

  bool Add(VolumeMapEntry entry, std::string* error = nullptr);

 private:
  std::vector<VolumeMapEntry> m_entries;
};

// Where the volume's files are reached now: its FUSE view while one is mounted there, else its directory.
std::string VolumeAccessPath(const VolumeMapEntry& entry);

}  // namespace zv
