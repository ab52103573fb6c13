// The nodes a FUSE view has handed to the kernel: node id <-> the file's index on the volume, and the name it
// was last reached by (parent node and name, so that a renamed directory carries its contents along). Node 1
// is the volume root and never goes. Each node counts the kernel's lookups and goes when they are forgotten.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/page_cache_policy.h"

namespace zv {

class FuseNodeTable {
 public:
  static constexpr std::uint64_t kRootNode = 1;

  FuseNodeTable();

  // The node for the file `fileIndex` reached as `name` in `parent`, with one more lookup; created on first use.
  std::uint64_t Remember(std::uint64_t parent, const std::string& name, ULONGLONG fileIndex);
  // Drops `count` lookups; the node goes when none is left.
  void Forget(std::uint64_t node, std::uint64_t count);
  // "/a/b" below the root ("" for the root); nothing for an unknown node or one whose parent is gone.
  std::optional<std::string> PathOf(std::uint64_t node) const;
  std::optional<ULONGLONG> FileIndexOf(std::uint64_t node) const;
  // The node now named `name` in `parent` (after a rename).
  void Move(std::uint64_t node, std::uint64_t parent, const std::string& name);
  std::optional<std::uint64_t> NodeOfFile(ULONGLONG fileIndex) const;
  // The root's index on the volume, so that a change to the root directory finds its node.
  void SetRootFile(ULONGLONG fileIndex);
  // Runs `use` on the node's page-cache policy under the table's lock; false for an unknown node.
  template <typename Use>
  bool WithPolicy(std::uint64_t node, Use use) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_nodes.find(node);
    if (it == m_nodes.end()) return false;
    use(it->second.policy);
    return true;
  }

  // Drops the cached identity of every node (the next opens start with empty page caches); returns the nodes.
  std::vector<std::uint64_t> ForgetAllIdentities();

 private:
  struct Node {
    std::uint64_t parent = 0;
    std::string name;
    ULONGLONG fileIndex = 0;
    std::uint64_t lookups = 0;
    PageCachePolicy policy;
  };

  mutable std::mutex m_lock;
  std::unordered_map<std::uint64_t, Node> m_nodes;
  std::map<ULONGLONG, std::uint64_t> m_byFile;
  std::uint64_t m_next = kRootNode + 1;
};

}  // namespace zv
