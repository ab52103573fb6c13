/*
 * Cuts off the folders; a path that ends in a backslash gives an empty name.
 */
#include "common/name_part.h"

namespace zv {

std::u16string NamePart(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace zv
