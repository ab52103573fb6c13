/*
 * Reads ZENVARO_ROOT afresh on each call, so a change counts from the next call on; unset and
 * empty both mean "/".
 */
#include "platform/base/zenvaro_root.h"

#include <cstdlib>

namespace zv {

namespace {

const char* RootVariable() {
  const char* root = std::getenv("ZENVARO_ROOT");
  return root && *root ? root : nullptr;
}

}  // namespace

std::string ZenvaroRoot() {
  const char* root = RootVariable();
  return root ? root : "/";
}

std::string UnderZenvaroRoot(const std::string& relative) {
  std::string root = ZenvaroRoot();
  // back() needs a non-empty string, which RootVariable ensures by treating an empty value as
  // unset.
  if (root.back() != '/') root += '/';
  return root + relative;
}

std::string ZenvaroRootNote() {
  const char* root = RootVariable();
  return root ? std::string("the root ") + root + " comes from ZENVARO_ROOT" : "the root is /, as ZENVARO_ROOT is not set";
}

}  // namespace zv
