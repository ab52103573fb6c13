/*
 * Points a thread-local at the scope's own copy of the caller; scopes must end in reverse order on
 * their own thread.
 */
#include "platform/nt/requestor.h"

namespace zvnt {

namespace {
thread_local const zv::CallerIdentity* t_requestor = nullptr;
}  // namespace

const zv::CallerIdentity* CurrentRequestor() { return t_requestor; }

RequestorScope::RequestorScope(const zv::CallerIdentity& caller) : m_caller(caller), m_previous(t_requestor) {
  t_requestor = &m_caller;
}

RequestorScope::~RequestorScope() { t_requestor = m_previous; }

}  // namespace zvnt
