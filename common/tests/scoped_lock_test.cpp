/*
 * Checks that ScopedLock locks its owner when built and unlocks it when its scope ends, also when
 * two are nested on one owner.
 */
#include "common/scoped_lock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Recorder {
  void Lock() { log += "L"; }
  void Unlock() { log += "U"; }
  std::string log;
};

}  // namespace

TEST(ScopedLock, LocksForItsScope) {
  Recorder owner;
  {
    zv::ScopedLock<Recorder> outer(&owner);
    EXPECT_EQ(owner.log, "L");
    zv::ScopedLock<Recorder> inner(&owner);
  }
  EXPECT_EQ(owner.log, "LLUU");
}
