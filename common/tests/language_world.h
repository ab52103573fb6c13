// A program with language packs beside it, settings of the test's choice and a recording opener; the
// process-wide language state is reset before and after.
#pragma once

#include "common/language_packs.h"
#include "common/setting_source.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "testsupport/program_stand_in.h"
#include "testsupport/recording_opener.h"

#include <map>
#include <string>

namespace zvtest {

class LanguageWorld {
 public:
  explicit LanguageWorld(std::string_view builtInResources = zv::BuiltInResourceText())
      : program(builtInResources) {
    ResetLanguage();
    m_previousReader = zv::SetSettingStringReader(
        [this](std::u16string_view section, std::u16string_view name, std::u16string_view defaultValue) {
          const auto it = settings.find(std::u16string(section) + u"\\" + std::u16string(name));
          return it == settings.end() ? std::u16string(defaultValue) : it->second;
        });
  }
  ~LanguageWorld() {
    zv::SetSettingStringReader(std::move(m_previousReader));
    ResetLanguage();
  }
  LanguageWorld(const LanguageWorld&) = delete;
  LanguageWorld& operator=(const LanguageWorld&) = delete;

  // A pack folder under "lang"; an empty text leaves the file out.
  void AddPack(const std::string& folder, const std::string& info, const std::string& library) const {
    program.WriteFile("lang/" + folder + "/.keep", "");
    if (!info.empty()) program.WriteFile("lang/" + folder + "/info.ini", info);
    if (!library.empty()) program.WriteFile("lang/" + folder + "/zenvarorc.dll", library);
  }

  static std::string Info(const std::string& native, const std::string& english) {
    return "[Language]\nText=" + native + "\nEnglishName=" + english + "\n";
  }

  // The folder of a pack as the language list names it.
  std::u16string PackFolder(const std::string& folder) const {
    return zv::Utf8ToUtf16(program.folder() + "/lang\\" + folder);
  }

  // String `id` of the resources in use.
  static std::u16string String(UINT id) {
    WCHAR buffer[256];
    const int length = LoadStringW(zv::ResourceInstance(), id, buffer, 256);
    return std::u16string(buffer, static_cast<size_t>(length));
  }

  ProgramStandIn program;
  RecordingOpener opener;
  std::map<std::u16string, std::u16string> settings;  // "Section\Name" -> value

 private:
  static void ResetLanguage() {
    zv::SetCurrentLanguageFolder(u"");
    const HINSTANCE previous = zv::ExchangeResourceInstance(GetModuleHandleW(nullptr));
    if (previous != GetModuleHandleW(nullptr)) FreeLibrary(previous);
  }

  zv::SettingStringReader m_previousReader;
};

}  // namespace zvtest
