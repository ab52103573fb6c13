/*
 * Ties the dialog's file port to exclude.ini, working out its path anew on each call.
 */
#include "controlpanel/exclude_list_file.h"

#include "common/data_folder.h"
#include "common/text_file.h"
#include "platform/base/utf.h"

namespace zv {

namespace {
constexpr char kExcludeFile[] = "exclude.ini";
}  // namespace

std::optional<std::vector<std::u16string>> DataFolderExcludeList::ReadLines() {
  std::vector<std::u16string> lines;
  // Returning nullopt keeps a failed read apart from an empty file, which gives an empty vector.
  if (!ReadTextFileLines(DataFilePath(kExcludeFile), lines)) return std::nullopt;
  return lines;
}

bool DataFolderExcludeList::Rewrite(const std::u16string& text) {
  return RewriteTextFile(DataFilePath(kExcludeFile), text);
}

std::u16string DataFolderExcludeList::Path() { return Utf8ToUtf16(DataFilePath(kExcludeFile)); }

}  // namespace zv
