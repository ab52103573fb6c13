// The daemon's pid file, $ZENVARO_ROOT/run/zenvaro/Zenvar.pid, in the service manager's form
// (service_state_file.h): made under a name of its own, locked, then linked into place, so that two daemons
// never both believe they hold it; the lock lasts as long as the daemon. A file nobody holds was left by a
// daemon that died and is replaced.
#pragma once

#include <string>

namespace zv {

class PidFile {
 public:
  PidFile() = default;
  ~PidFile();  // releases
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  // False with the reason in *error, for example another daemon running on the same root.
  bool Take(std::string* error);
  // Removes the file and drops its lock.
  void Release();
  static std::string Path();

 private:
  int m_fd = -1;
};

}  // namespace zv
