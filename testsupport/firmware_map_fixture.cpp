/*
 * Turns each map line into a folder named by its index, holding the files start, end and type; a
 * first line starting at 0x1000 puts "0x1000" into 0/start.
 */
#include "testsupport/firmware_map_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace zvtest {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFirmwareMap(const std::string& folder, const std::vector<FirmwareMapLine>& lines) {
  // The result is not needed: an existing folder is fine, and one that could not be made shows
  // when WriteFile throws. Only the last level is made, so the parent must exist.
  mkdir(folder.c_str(), 0755);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string entry = folder + "/" + std::to_string(i);
    mkdir(entry.c_str(), 0755);
    char number[32];
    std::snprintf(number, sizeof(number), "0x%llx\n", static_cast<unsigned long long>(lines[i].start));
    WriteFile(entry + "/start", number);
    std::snprintf(number, sizeof(number), "0x%llx\n", static_cast<unsigned long long>(lines[i].end));
    WriteFile(entry + "/end", number);
    WriteFile(entry + "/type", lines[i].type + "\n");
  }
}

}  // namespace zvtest
