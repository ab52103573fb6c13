// Small helpers of the tests that put files on hostfs volumes and wait for the driver's workers.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/win_types.h"

namespace zv::test {

// Polls `condition` until it holds or `patience` has passed.
inline bool EventuallyWithin(std::chrono::steady_clock::duration patience, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// "\DIR\NAME" within a volume as a path below the volume's folder ("/DIR/NAME").
inline std::string PosixPath(const std::u16string& name) {
  std::string path;
  for (char16_t c : name) path += c == u'\\' ? '/' : static_cast<char>(c);
  return path;
}

// Writes the file, making its folder first when it is missing.
inline void WriteHostFile(const std::string& path, const std::vector<BYTE>& bytes) {
  ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zv::test
