/*
 * Reads and replaces application.ini through the common text-file helpers, with the same
 * data-folder path behind all three operations.
 */
#include "controlpanel/application_list_file.h"

#include "common/data_folder.h"
#include "common/text_file.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/error_text.h"

namespace zv {

bool DataFolderApplicationList::ReadLines(std::vector<std::u16string>* lines) {
  return ReadTextFileLines(DataFilePath("application.ini"), *lines);
}

bool DataFolderApplicationList::Rewrite(const std::u16string& text, std::u16string* cause) {
  // On success *cause is left untouched; on failure its text comes from the calling thread's last
  // error.
  if (RewriteTextFile(DataFilePath("application.ini"), text)) return true;
  *cause = Utf8ToUtf16(win32::Win32ErrorWithText(GetLastError()));
  return false;
}

std::u16string DataFolderApplicationList::Path() const { return Utf8ToUtf16(DataFilePath("application.ini")); }

}  // namespace zv
