#include "platform/nt/pool.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/nt/bugcheck.h"
#include "platform/nt/irql.h"

namespace {

struct Block {
  ULONG tag;
  SIZE_T bytes;
  POOL_TYPE type;
};

struct PoolState {
  std::mutex lock;
  std::unordered_map<void*, Block> blocks;
  std::map<ULONG, zvnt::PoolTagUsage> usage;
  ULONG failCountdown = 0;
  ULONG failTag = 0;
  ULONGLONG failures = 0;
};

PoolState& State() {
  static auto* state = new PoolState;  // outlives every thread of the model
  return *state;
}

bool IsPaged(POOL_TYPE type) { return type == PagedPool; }

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  zvnt::AssertIrqlAtMost(IsPaged(type) ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  PoolState& s = State();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.failCountdown > 0 && (s.failTag == 0 || s.failTag == tag) && --s.failCountdown == 0) {
      ++s.failures;
      return nullptr;
    }
  }
  SIZE_T alignment = bytes >= PAGE_SIZE ? PAGE_SIZE : 16;
  SIZE_T rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded == 0) rounded = alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) return nullptr;
  std::memset(p, 0xA5, rounded);  // callers must not rely on zeroed memory
  std::lock_guard<std::mutex> g(s.lock);
  s.blocks[p] = Block{tag, bytes, type};
  auto& u = s.usage[tag];
  u.tag = tag;
  ++u.blocks;
  u.bytes += static_cast<LONGLONG>(bytes);
  return p;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
  PoolState& s = State();
  Block b;
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.blocks.find(block);
    if (it == s.blocks.end()) {
      KeBugCheckEx(BAD_POOL_CALLER, 0x46, reinterpret_cast<ULONG_PTR>(block), tag, 0);
    }
    b = it->second;
    if (tag != 0 && tag != b.tag) KeBugCheckEx(BAD_POOL_CALLER, 0x0A, reinterpret_cast<ULONG_PTR>(block), b.tag, tag);
    zvnt::AssertIrqlAtMost(IsPaged(b.type) ? APC_LEVEL : DISPATCH_LEVEL, "ExFreePoolWithTag");
    s.blocks.erase(it);
    auto& u = s.usage[b.tag];
    --u.blocks;
    u.bytes -= static_cast<LONGLONG>(b.bytes);
  }
  std::free(block);
}

void ExFreePool(PVOID block) { ExFreePoolWithTag(block, 0); }

namespace zvnt {

std::string TagText(ULONG tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

PoolTagUsage PoolUsage(ULONG tag) {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.usage.find(tag);
  return it == s.usage.end() ? PoolTagUsage{tag, 0, 0} : it->second;
}

PoolSnapshot::PoolSnapshot() {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& [tag, u] : s.usage) m_usage.push_back(u);
}

std::vector<PoolTagUsage> PoolSnapshot::Leaks() const {
  std::map<ULONG, PoolTagUsage> before;
  for (auto& u : m_usage) before[u.tag] = u;
  std::vector<PoolTagUsage> leaks;
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& [tag, u] : s.usage) {
    auto it = before.find(tag);
    LONGLONG blocks = u.blocks - (it == before.end() ? 0 : it->second.blocks);
    LONGLONG bytes = u.bytes - (it == before.end() ? 0 : it->second.bytes);
    if (blocks > 0) leaks.push_back({tag, blocks, bytes});
  }
  return leaks;
}

std::string PoolSnapshot::Describe() const {
  std::string text;
  for (auto& l : Leaks()) {
    text += "'" + TagText(l.tag) + "': " + std::to_string(l.blocks) + " blocks, " + std::to_string(l.bytes) +
            " bytes\n";
  }
  return text;
}

void FailNthPoolAllocation(ULONG n, ULONG tag) {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.failCountdown = n;
  s.failTag = tag;
}

void ClearPoolFailure() { FailNthPoolAllocation(0, 0); }

ULONGLONG PoolFailuresInjected() {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return s.failures;
}

}  // namespace zvnt
