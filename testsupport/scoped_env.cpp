/*
 * Remembers a variable's present value or its absence, changes it, and puts the old state back on
 * destruction.
 */
#include "testsupport/scoped_env.h"

#include <cstdlib>
#include <utility>

namespace zvtest {
namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
  // Copied before Put, because setenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  Put(m_name, value);
}

ScopedEnv::~ScopedEnv() { Put(m_name, m_old); }

}  // namespace zvtest
