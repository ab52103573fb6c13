// Everything Windows keeps in system places lives under one root: $ZENVARO_ROOT, default "/".
#pragma once

#include <string>

namespace zv {

std::string ZenvaroRoot();
// The root joined with a relative path such as "etc/zenvaro/volumes.conf".
std::string UnderZenvaroRoot(const std::string& relative);

}  // namespace zv
