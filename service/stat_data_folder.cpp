/*
 * Passes each request on to the shared data folder functions and keeps no state.
 */
#include "service/stat_data_folder.h"

#include "common/data_folder.h"
#include "common/text_file.h"

namespace zv {

std::string StatDataFolder::Path() {
  CreateDataFolder();
  return DataFolderPath();
}

std::string StatDataFolder::GetSettingText(const char* key) { return GetDataSettingText(key); }

int StatDataFolder::GetSettingInt(const char* key, int defaultValue, int lowest) {
  return GetDataSettingInt(key, defaultValue, lowest);
}

bool StatDataFolder::ReadTextLines(const char* name, std::vector<std::u16string>* lines) {
  // Cleared first, so lines of an earlier read do not remain when this one fails.
  lines->clear();
  return ReadTextFileLines(DataFilePath(name), *lines);
}

}  // namespace zv
