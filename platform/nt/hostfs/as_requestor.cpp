#include "platform/nt/hostfs/as_requestor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <vector>

namespace zvnt::hostfs {

namespace {

// The raw calls change the calling thread alone; the C library's wrappers would change every thread of the
// process. setfsuid and setfsgid answer with the previous value, so a second call tells whether the first held.
bool TakeOn(const zv::CallerIdentity& requestor) {
  const std::vector<gid_t> groups(requestor.Groups.begin(), requestor.Groups.end());
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return false;
  ::syscall(SYS_setfsgid, static_cast<gid_t>(requestor.Gid));
  if (static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(requestor.Gid))) != requestor.Gid) return false;
  ::syscall(SYS_setfsuid, static_cast<uid_t>(requestor.Uid));
  return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(requestor.Uid))) == requestor.Uid;
}

}  // namespace

bool RunAsRequestor(const zv::CallerIdentity& requestor, const std::function<void()>& work) {
  bool ran = false;
  // The thread ends with the rights it took on; no other work ever runs on it.
  try {
    std::thread([&] {
      if (!TakeOn(requestor)) return;
      work();
      ran = true;
    }).join();
  } catch (const std::system_error&) {
    return false;  // no thread to be the caller on: refused like any rights it could not take on
  }
  return ran;
}

}  // namespace zvnt::hostfs
