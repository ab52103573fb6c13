// How many files and folders users other than root may hold open through the views at once. Every open through a
// view holds one of the daemon's descriptors, and all views share them: without a bound, one user holding opens
// leaves none for anyone, root and the service included.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace zv {

class ViewOpenQuota {
 public:
  // Each user may hold `perUser` opens, all users but root together `allUsers`.
  ViewOpenQuota(std::size_t perUser, std::size_t allUsers);
  // The bounds for a daemon that may hold `descriptors` descriptors: half of them for users but root, a quarter
  // for each of them; the rest stays for root and the daemon's own files.
  static std::shared_ptr<ViewOpenQuota> ForDescriptors(std::size_t descriptors);

  // One open of the user's, while it is held; root's opens are not counted. An empty share: over the bound.
  class Share {
   public:
    Share() = default;
    ~Share();
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    explicit operator bool() const { return m_quota != nullptr || m_root; }

   private:
    friend class ViewOpenQuota;
    std::shared_ptr<ViewOpenQuota> m_quota;
    uid_t m_uid = 0;
    bool m_root = false;
  };
  // `quota` may be null: no bound.
  static Share Take(const std::shared_ptr<ViewOpenQuota>& quota, uid_t uid);

 private:
  void Give(uid_t uid);

  const std::size_t m_perUser;
  const std::size_t m_allUsers;
  std::mutex m_lock;
  std::size_t m_held = 0;
  std::map<uid_t, std::size_t> m_byUser;
};

}  // namespace zv
