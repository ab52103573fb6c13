/*
 * Finds the language packs beside the program and switches the process to the one the settings
 * name. LoadLanguageResources rebuilds the list, tries the matching packs and, once a library
 * loads, records its folder and module for CurrentLanguageFolder and ResourceInstance to hand out.
 * The mutex guards the list and the folder; the module is an atomic of its own, read without the
 * lock.
 */
#include "common/language_packs.h"

#include "common/program_folder.h"
#include "common/setting_source.h"
#include "platform/win32/find_file_api.h"
#include "platform/win32/module_api.h"
#include "platform/win32/profile_api.h"

#include <atomic>
#include <mutex>

namespace zv {

namespace {

struct LanguageState {
  std::mutex mutex;
  std::vector<LanguageInfo> list;
  std::u16string currentFolder;
  // Starts as the program's own module, so strings can be loaded before a pack is chosen.
  std::atomic<HINSTANCE> resourceInstance{GetModuleHandleW(nullptr)};
};

LanguageState& TheState() {
  static LanguageState* state = new LanguageState;  // never destroyed: windows may outlive static destruction
  return *state;
}

std::u16string ReadLanguageValue(const std::u16string& iniFile, const char16_t* key) {
  constexpr DWORD kValueChars = 1024;
  WCHAR value[kValueChars];
  const DWORD length = GetPrivateProfileStringW(u"Language", key, u"", value, kValueChars, iniFile.c_str());
  return std::u16string(value, length);
}

std::vector<LanguageInfo> FindPacks() {
  std::vector<LanguageInfo> packs;
  const auto programFolder = ProgramFolder();
  if (!programFolder) return packs;
  const std::u16string root = *programFolder + u"lang\\";
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((root + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return packs;
  do {
    const std::u16string name = data.cFileName;
    // Without the name tests, ".." would have the program folder itself probed for an info.ini.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == u"." || name == u"..") continue;
    const std::u16string folder = root + name;
    const std::u16string iniFile = folder + u"\\info.ini";
    LanguageInfo pack;
    pack.NativeName = ReadLanguageValue(iniFile, u"Text");
    // A folder without info.ini also ends here, because a missing file reads as an empty value.
    if (pack.NativeName.empty()) continue;
    pack.EnglishName = ReadLanguageValue(iniFile, u"EnglishName");
    if (pack.EnglishName.empty()) continue;
    pack.Folder = folder;
    packs.push_back(std::move(pack));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return packs;
}

}  // namespace

// The folders are scanned before the lock is taken, so readers wait only for the finished list to
// be moved in.
void BuildLanguageList() {
  std::vector<LanguageInfo> list{{u"English", u"English", u""}};
  for (auto& pack : FindPacks()) list.push_back(std::move(pack));
  LanguageState& state = TheState();
  std::lock_guard lock(state.mutex);
  state.list = std::move(list);
}

std::vector<LanguageInfo> LanguageList() {
  LanguageState& state = TheState();
  std::lock_guard lock(state.mutex);
  // Returns a copy made under the lock, which the caller can walk while another thread rebuilds
  // the list.
  return state.list;
}

void LoadLanguageResources(std::u16string_view library) {
  BuildLanguageList();
  const std::u16string name = ReadSettingString(u"Settings", u"InstallLang", u"English");
  const std::vector<LanguageInfo> list = LanguageList();
  // From the end: the first library that loads is the one a later match would have left in place, and no
  // library is loaded only to be replaced.
  for (size_t i = list.size(); i-- > 1;) {
    // With three entries i is 2, then 1; entry 0, the built-in English, has no library to load and
    // is not visited.
    const LanguageInfo& entry = list[i];
    if (entry.EnglishName != name || entry.Folder.empty()) continue;
    const HMODULE module = LoadLibraryW((entry.Folder + std::u16string(library)).c_str());
    // A pack whose library does not load is passed over, and an earlier one of the same name gets
    // its turn.
    if (!module) continue;
    // Set only once the library has loaded, so a failed pack does not redirect the help to its
    // folder.
    SetCurrentLanguageFolder(entry.Folder);
    ExchangeResourceInstance(module);
    return;
  }
}

std::u16string CurrentLanguageFolder() {
  LanguageState& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.currentFolder;
}

void SetCurrentLanguageFolder(std::u16string folder) {
  LanguageState& state = TheState();
  std::lock_guard lock(state.mutex);
  state.currentFolder = std::move(folder);
}

HINSTANCE ResourceInstance() { return TheState().resourceInstance.load(); }

HINSTANCE ExchangeResourceInstance(HINSTANCE module) { return TheState().resourceInstance.exchange(module); }

}  // namespace zv
