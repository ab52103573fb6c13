// The data folder as the statistics database and the scoring read it.
#pragma once

#include "service/stat_services.h"

namespace zv {

class StatDataFolder : public IDataFolder {
 public:
  std::string Path() override;
  std::string GetSettingText(const char* key) override;
  int GetSettingInt(const char* key, int defaultValue, int lowest) override;
  bool ReadTextLines(const char* name, std::vector<std::u16string>* lines) override;
};

}  // namespace zv
