// The application on whose behalf a thread issues file requests. A thread that serves another process's file
// operations (a FUSE view) takes that process on for the duration, so that the requests, and the filters that
// note who read a file, see the application rather than the daemon.
#pragma once

#include "platform/base/caller_identity.h"

namespace zvnt {

// The requestor of the calling thread, or nullptr while it acts for its own process.
const zv::CallerIdentity* CurrentRequestor();

// Makes `caller` the calling thread's requestor until it goes out of scope; scopes nest.
class RequestorScope {
 public:
  explicit RequestorScope(const zv::CallerIdentity& caller);
  ~RequestorScope();
  RequestorScope(const RequestorScope&) = delete;
  RequestorScope& operator=(const RequestorScope&) = delete;

 private:
  zv::CallerIdentity m_caller;
  const zv::CallerIdentity* m_previous;
};

}  // namespace zvnt
