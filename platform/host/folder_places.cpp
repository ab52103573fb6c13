/*
 * Keeps a bounded hash table from file system id and folder handle, joined into one byte string,
 * to a volume index.
 */
#include "platform/host/folder_places.h"

namespace zv {

std::string FolderPlaces::KeyOf(std::uint64_t fsid, const std::vector<unsigned char>& handle) {
  // The id has a fixed width, so two different pairs cannot join into the same key.
  std::string key(reinterpret_cast<const char*>(&fsid), sizeof fsid);
  key.append(handle.begin(), handle.end());
  return key;
}

std::optional<int> FolderPlaces::Find(std::uint64_t fsid, const std::vector<unsigned char>& handle) const {
  const auto it = m_places.find(KeyOf(fsid, handle));
  if (it == m_places.end()) return std::nullopt;
  return it->second;
}

void FolderPlaces::Remember(std::uint64_t fsid, const std::vector<unsigned char>& handle, int volume) {
  // Tested before the insert, so a full table drops to one entry, even when the key was already in
  // it.
  if (m_places.size() >= m_capacity) m_places.clear();
  m_places[KeyOf(fsid, handle)] = volume;
}

}  // namespace zv
