// Window texts from the string table of the resources in use: the language pack's, or the program's own
// English.
#pragma once

#include "platform/base/win_types.h"

#include <string>

namespace zv::ui {

// String `id`; empty when the table has no such string.
std::u16string ResourceString(UINT id);

}  // namespace zv::ui
