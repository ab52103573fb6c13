/*
 * Compares the identity seen at each open with the one recorded at the open before, then records
 * the new one.
 */
#include "platform/host/page_cache_policy.h"

namespace zv {

bool PageCachePolicy::KeepAtOpen(const FileIdentity& seen, LONGLONG now) {
  const bool keep = m_valid && seen == m_cached;
  m_cached = seen;
  const LONGLONG latest = seen.ChangeTime > seen.LastWriteTime ? seen.ChangeTime : seen.LastWriteTime;
  m_valid = now - latest >= kSettleTicks;
  return keep;
}

}  // namespace zv
