/*
 * Keeps two maps in step under one mutex: nodes by id, and ids by file index. Remember adds to
 * both and Forget removes from both, while paths are not stored but built on demand from the
 * parent links. The mutex is not recursive, so the callback given to WithPolicy must not call back
 * into the table.
 */
#include "platform/host/fuse_node_table.h"

namespace zv {

FuseNodeTable::FuseNodeTable() { m_nodes[kRootNode] = Node{}; }

std::uint64_t FuseNodeTable::Remember(std::uint64_t parent, const std::string& name, ULONGLONG fileIndex) {
  std::lock_guard<std::mutex> g(m_lock);
  auto found = m_byFile.find(fileIndex);
  std::uint64_t id;
  // A known file keeps its id, and the name it was reached by now replaces the old one; two hard
  // links thus share one node with the latest name.
  if (found != m_byFile.end()) {
    id = found->second;
  } else {
    // Ids count up from 2 and are not handed out again after a Forget.
    id = m_next++;
    m_byFile[fileIndex] = id;
  }
  Node& node = m_nodes[id];
  node.parent = parent;
  node.name = name;
  node.fileIndex = fileIndex;
  ++node.lookups;
  return id;
}

void FuseNodeTable::Forget(std::uint64_t id, std::uint64_t count) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_nodes.find(id);
  if (id == kRootNode || it == m_nodes.end()) return;
  // With 3 lookups, forgetting 2 leaves 1; forgetting 3 or more removes the node, so the count
  // cannot wrap below zero.
  if (it->second.lookups > count) {
    it->second.lookups -= count;
    return;
  }
  auto byFile = m_byFile.find(it->second.fileIndex);
  // SetRootFile may have pointed this file index at the root since, and that entry has to stay.
  if (byFile != m_byFile.end() && byFile->second == id) m_byFile.erase(byFile);
  m_nodes.erase(it);
}

std::optional<std::string> FuseNodeTable::PathOf(std::uint64_t id) const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<const std::string*> names;
  while (id != kRootNode) {
    auto it = m_nodes.find(id);
    // A loop can only come from a corrupt table; the depth bound keeps it from hanging.
    if (it == m_nodes.end() || names.size() > m_nodes.size()) return std::nullopt;
    // Pointers into the nodes are enough, as the lock is held until the path is built. Names come
    // leaf first, "b" then "a", and are joined backwards to "/a/b".
    names.push_back(&it->second.name);
    id = it->second.parent;
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) path += "/" + **name;
  return path;
}

// The root gives 0 until SetRootFile was called.
std::optional<ULONGLONG> FuseNodeTable::FileIndexOf(std::uint64_t id) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return std::nullopt;
  return it->second.fileIndex;
}

// Nodes below a moved directory need no update, because PathOf follows the parent links anew each
// time; lookups and the file index stay as they are.
void FuseNodeTable::Move(std::uint64_t id, std::uint64_t parent, const std::string& name) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_nodes.find(id);
  if (it == m_nodes.end() || id == kRootNode) return;
  it->second.parent = parent;
  it->second.name = name;
}

std::optional<std::uint64_t> FuseNodeTable::NodeOfFile(ULONGLONG fileIndex) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_byFile.find(fileIndex);
  if (it == m_byFile.end()) return std::nullopt;
  return it->second;
}

void FuseNodeTable::SetRootFile(ULONGLONG fileIndex) {
  std::lock_guard<std::mutex> g(m_lock);
  m_nodes[kRootNode].fileIndex = fileIndex;
  m_byFile[fileIndex] = kRootNode;
}

// Nodes and their lookup counts stay; only the policies are reset. The ids, the root's among them,
// are copied so that the caller can use them without the lock.
std::vector<std::uint64_t> FuseNodeTable::ForgetAllIdentities() {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::uint64_t> ids;
  ids.reserve(m_nodes.size());
  for (auto& [id, node] : m_nodes) {
    node.policy.Forget();
    ids.push_back(id);
  }
  return ids;
}

}  // namespace zv
