#include "common/setting_source.h"

#include "platform/base/replaceable.h"

namespace zv {

namespace {

std::u16string DefaultOnly(std::u16string_view, std::u16string_view, std::u16string_view defaultValue) {
  return std::u16string(defaultValue);
}

Replaceable<SettingStringReader>& TheReader() {
  static auto* reader = new Replaceable<SettingStringReader>(DefaultOnly);
  return *reader;
}

}  // namespace

SettingStringReader SetSettingStringReader(SettingStringReader reader) {
  return TheReader().Exchange(std::move(reader));
}

std::u16string ReadSettingString(std::u16string_view section, std::u16string_view name,
                                 std::u16string_view defaultValue) {
  return TheReader().Get()(section, name, defaultValue);
}

}  // namespace zv
