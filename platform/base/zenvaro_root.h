// Everything Windows keeps in system places lives under one root: $ZENVARO_ROOT, default "/".
#pragma once

#include <string>

namespace zv {

std::string ZenvaroRoot();
// The root joined with a relative path such as "etc/zenvaro/volumes.conf".
std::string UnderZenvaroRoot(const std::string& relative);
// For messages that name a path below the root: which root it is and why, e.g.
// "the root is /, as ZENVARO_ROOT is not set".
std::string ZenvaroRootNote();

}  // namespace zv
