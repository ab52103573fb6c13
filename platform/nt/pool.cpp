#include "platform/nt/pool.h"

#include <atomic>
#include <cstdint>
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

// The blocks and their accounting, split by block address, so that threads allocating at once rarely wait for
// one another: the view's readers allocate and free several blocks for every read.
constexpr size_t kShards = 64;

struct alignas(64) Shard {
  std::mutex lock;
  std::unordered_map<void*, Block> blocks;
  std::map<ULONG, zvnt::PoolTagUsage> usage;
};

struct PoolState {
  Shard shards[kShards];
  std::mutex failLock;  // the armed failure
  std::atomic<bool> failArmed{false};
  ULONG failCountdown = 0;
  ULONG failTag = 0;
  ULONGLONG failures = 0;
};

PoolState& State() {
  static auto* state = new PoolState;  // outlives every thread of the model
  return *state;
}

Shard& ShardOf(PoolState& s, const void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  return s.shards[((at >> 4) ^ (at >> 12)) % kShards];
}

// Whether the armed failure takes this allocation.
bool FailsNow(PoolState& s, ULONG tag) {
  if (!s.failArmed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(s.failLock);
  if (s.failCountdown == 0 || (s.failTag != 0 && s.failTag != tag) || --s.failCountdown != 0) return false;
  s.failArmed.store(false, std::memory_order_release);
  ++s.failures;
  return true;
}

// The usage of every tag over all shards, at one moment: every shard is held while they are added up, or a block
// moving between shards read before and after could be counted twice or missed. Allocations take one shard
// lock at a time, so holding them all in order cannot deadlock.
std::map<ULONG, zvnt::PoolTagUsage> UsageByTag(PoolState& s) {
  std::unique_lock<std::mutex> held[kShards];
  for (size_t i = 0; i < kShards; ++i) held[i] = std::unique_lock<std::mutex>(s.shards[i].lock);
  std::map<ULONG, zvnt::PoolTagUsage> total;
  for (Shard& shard : s.shards) {
    for (auto& [tag, u] : shard.usage) {
      auto& t = total[tag];
      t.tag = tag;
      t.blocks += u.blocks;
      t.bytes += u.bytes;
    }
  }
  return total;
}

bool IsPaged(POOL_TYPE type) { return type == PagedPool; }

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  zvnt::AssertIrqlAtMost(IsPaged(type) ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag");
  PoolState& s = State();
  if (FailsNow(s, tag)) return nullptr;
  SIZE_T alignment = bytes >= PAGE_SIZE ? PAGE_SIZE : 16;
  SIZE_T rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded == 0) rounded = alignment;
  void* p = std::aligned_alloc(alignment, rounded);
  if (p == nullptr) return nullptr;
  std::memset(p, 0xA5, rounded);  // callers must not rely on zeroed memory
  Shard& shard = ShardOf(s, p);
  std::lock_guard<std::mutex> g(shard.lock);
  shard.blocks[p] = Block{tag, bytes, type};
  auto& u = shard.usage[tag];
  u.tag = tag;
  ++u.blocks;
  u.bytes += static_cast<LONGLONG>(bytes);
  return p;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
  Shard& shard = ShardOf(State(), block);
  Block b;
  {
    std::lock_guard<std::mutex> g(shard.lock);
    auto it = shard.blocks.find(block);
    if (it == shard.blocks.end()) {
      KeBugCheckEx(BAD_POOL_CALLER, 0x46, reinterpret_cast<ULONG_PTR>(block), tag, 0);
    }
    b = it->second;
    if (tag != 0 && tag != b.tag) KeBugCheckEx(BAD_POOL_CALLER, 0x0A, reinterpret_cast<ULONG_PTR>(block), b.tag, tag);
    zvnt::AssertIrqlAtMost(IsPaged(b.type) ? APC_LEVEL : DISPATCH_LEVEL, "ExFreePoolWithTag");
    shard.blocks.erase(it);
    auto& u = shard.usage[b.tag];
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
  const auto usage = UsageByTag(State());
  auto it = usage.find(tag);
  return it == usage.end() ? PoolTagUsage{tag, 0, 0} : it->second;
}

PoolSnapshot::PoolSnapshot() {
  for (auto& [tag, u] : UsageByTag(State())) m_usage.push_back(u);
}

std::vector<PoolTagUsage> PoolSnapshot::Leaks() const {
  std::map<ULONG, PoolTagUsage> before;
  for (auto& u : m_usage) before[u.tag] = u;
  std::vector<PoolTagUsage> leaks;
  for (auto& [tag, u] : UsageByTag(State())) {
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
  std::lock_guard<std::mutex> g(s.failLock);
  s.failCountdown = n;
  s.failTag = tag;
  s.failArmed.store(n > 0, std::memory_order_release);
}

void ClearPoolFailure() { FailNthPoolAllocation(0, 0); }

ULONGLONG PoolFailuresInjected() {
  PoolState& s = State();
  std::lock_guard<std::mutex> g(s.failLock);
  return s.failures;
}

}  // namespace zvnt
