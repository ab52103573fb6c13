// Which watched volume a folder of a watched file system lies in, remembered by the folder's file handle, so that
// a change anywhere else on a busy file system costs the watch no system call once its folder was placed. A
// folder's place changes only when it or a folder above it is renamed or deleted; the owner forgets every place
// then, and whenever events were lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zv {

class FolderPlaces {
 public:
  static constexpr int kOutside = -1;  // in no volume

  explicit FolderPlaces(std::size_t capacity = 65536) : m_capacity(capacity) {}

  // The volume (an index of the owner's) or kOutside; nothing when the folder was not placed since the last Clear.
  std::optional<int> Find(std::uint64_t fsid, const std::vector<unsigned char>& handle) const;
  // Full: every place is forgotten first, so the table stays bounded.
  void Remember(std::uint64_t fsid, const std::vector<unsigned char>& handle, int volume);
  void Clear() { m_places.clear(); }

 private:
  static std::string KeyOf(std::uint64_t fsid, const std::vector<unsigned char>& handle);

  std::size_t m_capacity;
  std::unordered_map<std::string, int> m_places;
};

}  // namespace zv
