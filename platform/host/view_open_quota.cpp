/*
 * Bounds the opens held at once with a count per uid and a total, both changed under one mutex.
 * Take counts an open and returns a Share that keeps the quota alive; destroying or overwriting
 * that Share calls Give, which takes the count back.
 */
#include "platform/host/view_open_quota.h"

#include <utility>

namespace zv {

ViewOpenQuota::ViewOpenQuota(std::size_t perUser, std::size_t allUsers) : m_perUser(perUser), m_allUsers(allUsers) {}

std::shared_ptr<ViewOpenQuota> ViewOpenQuota::ForDescriptors(std::size_t descriptors) {
  // 1024 descriptors give 256 to each user and 512 to all together; fewer than 4 leave each user
  // none.
  return std::make_shared<ViewOpenQuota>(descriptors / 4, descriptors / 2);
}

ViewOpenQuota::Share ViewOpenQuota::Take(const std::shared_ptr<ViewOpenQuota>& quota, uid_t uid) {
  Share share;
  if (quota == nullptr || uid == 0) {
    share.m_root = true;  // nothing to give back
    return share;
  }
  std::lock_guard<std::mutex> g(quota->m_lock);
  std::size_t& mine = quota->m_byUser[uid];
  if (mine >= quota->m_perUser || quota->m_held >= quota->m_allUsers) {
    // The lookup above inserted a zero entry for this uid; dropping it keeps the map to users who
    // hold opens.
    if (mine == 0) quota->m_byUser.erase(uid);
    return share;
  }
  ++mine;
  ++quota->m_held;
  share.m_quota = quota;
  share.m_uid = uid;
  return share;
}

void ViewOpenQuota::Give(uid_t uid) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_byUser.find(uid);
  if (it == m_byUser.end()) return;
  --m_held;
  if (--it->second == 0) m_byUser.erase(it);
}

ViewOpenQuota::Share::~Share() {
  if (m_quota != nullptr) m_quota->Give(m_uid);
}

ViewOpenQuota::Share::Share(Share&& other) noexcept
    : m_quota(std::move(other.m_quota)), m_uid(other.m_uid), m_root(other.m_root) {
  other.m_quota = nullptr;
  other.m_root = false;
}

ViewOpenQuota::Share& ViewOpenQuota::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    if (m_quota != nullptr) m_quota->Give(m_uid);
    m_quota = std::move(other.m_quota);
    m_uid = other.m_uid;
    m_root = other.m_root;
    other.m_quota = nullptr;
    other.m_root = false;
  }
  return *this;
}

}  // namespace zv
