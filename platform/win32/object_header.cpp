/*
 * Prepares a zeroed, stamped header whose two mutexes work across processes and return EOWNERDEAD
 * to the next locker when a holder dies.
 */
#include "platform/win32/object_header.h"

#include <cstring>

namespace zv::win32 {

namespace {

void InitializeRobustMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

}  // namespace

void InitializeHeader(ObjectHeader& header, ObjectKind kind) {
  // Wipes the mutexes too, so it must never run on a header already in use.
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  header.magic = kObjectMagic;
  header.version = kObjectVersion;
  header.kind = kind;
  InitializeRobustMutex(header.lock);
  InitializeRobustMutex(header.ownership);
}

}  // namespace zv::win32
