// The daemon Zenvar on a private root, as a program of its own: a source volume S: with a view beside its
// directory, a volume T: whose view covers its own directory, and a cache volume D: (no view) whose cache
// file holds copies of S:'s files. Needs root and /dev/fuse; skips otherwise.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

namespace zvtest {

// The journal of reads through a view does not reach the service's statistics yet (the run loop keeps
// records only while the disks are busy, which a source on tmpfs never is).
inline constexpr bool kJournalReachesStatistics = false;

std::string ReadAll(const std::string& path, bool direct = false);
void WriteAll(const std::string& path, const std::string& bytes);
std::string Pattern(size_t size, unsigned seed);
bool IsFuseMount(const std::string& path);

class ZenvarWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the daemon and waits (bounded) until its views and its socket are there.
  void StartDaemon();
  // SIGTERM, and the daemon's exit code (-1 when it did not end in time).
  int StopDaemon();

  // A REG_DWORD of the driver's Parameters; -1 when it is missing.
  long long DriverParameter(const char16_t* name);

  std::unique_ptr<PrivateRoot> root;
  std::string sourceDir, sourceView, coveredDir, cacheDir;
  std::map<std::string, std::string> sourceFiles;   // name below S: -> bytes
  std::map<std::string, std::string> coveredFiles;  // name below T: -> bytes
  std::unique_ptr<ChildProcess> daemon;
};

}  // namespace zvtest
