/*
 * Shows the help file from the current language folder, or from the program folder when no pack is
 * in use, and turns to the web help when that file is missing.
 */
#include "common/web_link.h"

#include "common/language_packs.h"
#include "common/program_folder.h"
#include "platform/win32/file_api.h"
#include "platform/win32/html_help.h"

#include <string>

namespace zv {

HINSTANCE OpenHelp(std::u16string_view file, std::u16string_view section) {
  const std::u16string languageFolder = CurrentLanguageFolder();
  const std::u16string folder = languageFolder.empty() ? ProgramFolder().value_or(u"") : languageFolder + u"\\";
  std::u16string path = folder + std::u16string(file);
  if (folder.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return OpenWebLink(u"zvhelp", section.empty() ? std::u16string() : u"section=" + std::u16string(section));
  // Appended only after the existence check, since the section is not part of the file's name.
  path += section;
  HtmlHelpW(nullptr, path.c_str(), HH_DISPLAY_TOC, 0);
  return nullptr;
}

}  // namespace zv
