#include "ui/resource_string.h"

#include "common/language_packs.h"
#include "platform/win32/module_api.h"

namespace zv::ui {

std::u16string ResourceString(UINT id) {
  // With no buffer size the call hands out the text in place, whatever its length.
  const WCHAR* text = nullptr;
  const int length = LoadStringW(ResourceInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return {};
  return std::u16string(text, static_cast<size_t>(length));
}

}  // namespace zv::ui
