/*
 * Sends each settings read through one replaceable reader, which starts as the registry-backed
 * store.
 */
#include "common/setting_source.h"

#include "common/settings_store.h"
#include "platform/base/replaceable.h"

namespace zv {

namespace {

std::u16string FromSettingsStore(std::u16string_view section, std::u16string_view name,
                                 std::u16string_view defaultValue) {
  // The store takes NUL-terminated strings, which a view does not promise, so each one is copied.
  const std::u16string s(section), n(name), d(defaultValue);
  return GetSettingString(s.c_str(), n.c_str(), d.c_str());
}

Replaceable<SettingStringReader>& TheReader() {
  // Never deleted, so settings can still be read while static objects are destroyed at exit.
  static auto* reader = new Replaceable<SettingStringReader>(FromSettingsStore);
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
