// The daemon Zenvar on a private root, as a program of its own: a source volume S: with a view beside its
// directory, a volume T: whose view covers its own directory, and a cache volume D: (no view) whose cache
// file holds copies of S:'s files (or nothing). Needs root and /dev/fuse; skips otherwise.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "driver/control_records.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"
#include "tests/e2e/slow_volume.h"

namespace zvtest {

std::string ReadAll(const std::string& path, bool direct = false);
void WriteAll(const std::string& path, const std::string& bytes);
std::string Pattern(size_t size, unsigned seed);
bool IsFuseMount(const std::string& path);
// Waits until the condition holds; false when a minute went by first.
bool Within(const std::function<bool()>& condition);
// The driver's statistics over the control socket, as a control program reads them.
bool ReadStat(zv::DioStat& stat);
// The driver's cache volumes with a loaded cache, as a control program reads them; ~0u when it cannot ask.
unsigned LoadedCaches();

class ZenvarWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the daemon and waits (bounded) until its views and its socket are there.
  void StartDaemon();
  // Waits (bounded) until the driver has loaded a cache file: it loads them on a worker of its own after its
  // start, so a read just after the start may miss a cache that is there.
  void WaitForLoadedCache();
  // SIGTERM, and the daemon's exit code (-1 when it did not end in time).
  int StopDaemon();
  // Makes D:'s cache file anew with copies of S:'s files (a memory cache when `memoryCache`); the number of
  // files cached, or -1 with the reason in *error. The daemon must be stopped.
  int MakeCache(std::string* error);

  // A REG_DWORD of the driver's Parameters; -1 when it is missing.
  long long DriverParameter(const char16_t* name);

  // Set by a derived fixture before SetUp: S: on a disk image whose reads the daemon waits for like a disk's
  // (slow_volume.h), and a cache file that starts empty instead of holding copies of S:'s files.
  bool slowSource = false;
  bool emptyCache = false;
  // The size of D:'s cache file.
  std::uint64_t cacheBytes = 8 << 20;
  // T:'s directory on a file system of its own without a block device (tmpfs).
  bool tmpfsCovered = false;
  // S:'s directory on a tmpfs of its own as well: two fresh tmpfs number their files alike.
  bool tmpfsSource = false;
  // D: on a disk image of its own, read at full speed.
  bool imageCache = false;
  // The cache file is loaded as the driver's memory cache instead of a device cache.
  bool memoryCache = false;
  // D: is a removable device, shown by a view beside its directory (cacheView).
  bool removableCache = false;

  std::unique_ptr<PrivateRoot> root;
  std::unique_ptr<SlowVolume> slowVolume;
  std::unique_ptr<SlowVolume> cacheImage;  // never throttled
  std::string sourceDir, sourceView, coveredDir, cacheDir, cacheView;
  std::map<std::string, std::string> sourceFiles;   // name below S: -> bytes
  std::map<std::string, std::string> coveredFiles;  // name below T: -> bytes
  std::unique_ptr<ChildProcess> daemon;

 private:
  bool m_coveredMounted = false;
  bool m_sourceMounted = false;
};

}  // namespace zvtest
