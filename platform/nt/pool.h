// Pool memory with tags. The model accounts every allocation by tag, so that a test can show that nothing
// leaked, and can fail a chosen allocation. Blocks of a page or more are page-aligned, as the system's are.
#pragma once

#include <string>
#include <vector>

#include "platform/nt/kernel_types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

namespace zvnt {

// The tag whose four characters lie in memory in the order written: PoolTag("zvnw").
constexpr ULONG PoolTag(const char (&chars)[5]) {
  return ULONG(UCHAR(chars[0])) | ULONG(UCHAR(chars[1])) << 8 | ULONG(UCHAR(chars[2])) << 16 |
         ULONG(UCHAR(chars[3])) << 24;
}
std::string TagText(ULONG tag);

struct PoolTagUsage {
  ULONG tag;
  LONGLONG blocks;  // outstanding
  LONGLONG bytes;   // outstanding
};

PoolTagUsage PoolUsage(ULONG tag);

// What is outstanding now; Leaks() lists the tags that hold more than at the snapshot.
class PoolSnapshot {
 public:
  PoolSnapshot();
  std::vector<PoolTagUsage> Leaks() const;
  std::string Describe() const;  // "" when nothing leaked

 private:
  std::vector<PoolTagUsage> m_usage;
};

// Fails the nth allocation from now (1 = the next one) whose tag is `tag` (0: any tag). One failure is armed
// at a time; arming again replaces it.
void FailNthPoolAllocation(ULONG n, ULONG tag = 0);
void ClearPoolFailure();
ULONGLONG PoolFailuresInjected();

}  // namespace zvnt
