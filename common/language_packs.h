// Language packs: folders "lang\<folder>" beside the program, each with "info.ini" ([Language] Text, the
// language's own name, and EnglishName, the key stored in InstallLang) and one resource library per program:
// "zenvarorc.dll" (ZenvaroCP), "UsagelensRC.dll", "StashlensRC.dll", "ZenvaroMeasureRC.dll"; optionally the
// help "Zenvaro.chm". The programs show the strings of the pack's library in place of their built-in English.
#pragma once

#include "platform/base/win_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct LanguageInfo {
  std::u16string NativeName;
  std::u16string EnglishName;
  std::u16string Folder;  // the pack's full path; empty for the built-in English
};

// Rebuilds the process-wide language list: the built-in English first, then every pack folder whose
// info.ini names the language both ways, in the order the folder lists them.
void BuildLanguageList();
std::vector<LanguageInfo> LanguageList();

// Rebuilds the list and loads the library (given with a leading backslash, e.g. "\zenvarorc.dll") of the
// pack whose English name is InstallLang exactly; the last such pack whose library loads wins. Without one
// the built-in English stays in use. A library replaced later stays loaded.
void LoadLanguageResources(std::u16string_view library);

// The folder of the pack in use; empty while the built-in English is.
std::u16string CurrentLanguageFolder();
void SetCurrentLanguageFolder(std::u16string folder);

// Where the program loads its strings from: the pack's library, or the program itself.
HINSTANCE ResourceInstance();
// Makes the module the resource instance and returns the one before it.
HINSTANCE ExchangeResourceInstance(HINSTANCE module);

}  // namespace zv
