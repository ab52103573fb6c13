// A process-wide function that can be replaced at run time (tests put fakes in; a later subsystem plugs its
// own in). Callers take a copy, so a replacement never pulls the function out from under a running call.
#pragma once

#include <mutex>
#include <utility>

namespace zv {

// Function: a std::function type.
template <class Function>
class Replaceable {
 public:
  explicit Replaceable(Function standard) : m_standard(standard), m_current(std::move(standard)) {}

  // Installs the function (an empty one restores the standard one) and returns the previous one.
  Function Exchange(Function next) {
    std::lock_guard lock(m_mutex);
    Function previous = std::move(m_current);
    m_current = next ? std::move(next) : m_standard;
    return previous;
  }

  Function Get() const {
    std::lock_guard lock(m_mutex);
    return m_current;
  }

 private:
  mutable std::mutex m_mutex;
  const Function m_standard;
  Function m_current;
};

}  // namespace zv
