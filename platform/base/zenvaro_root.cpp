#include "platform/base/zenvaro_root.h"

#include <cstdlib>

namespace zv {

std::string ZenvaroRoot() {
  const char* root = std::getenv("ZENVARO_ROOT");
  return root && *root ? root : "/";
}

std::string UnderZenvaroRoot(const std::string& relative) {
  std::string root = ZenvaroRoot();
  if (root.back() != '/') root += '/';
  return root + relative;
}

}  // namespace zv
