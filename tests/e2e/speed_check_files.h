// What the speed check leaves behind, read back: measures.txt's entry, filesread.txt's lines and caching on.
#pragma once

#include "tests/e2e/zenvar_world.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zvtest {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "<prefix> <digits> ms"
inline bool TimedLine(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix + " ", 0) != 0 || line.size() < prefix.size() + 5) return false;
  const std::string time = line.substr(prefix.size() + 1);
  return time.find_first_not_of("0123456789") == time.size() - 3 && time.compare(time.size() - 3, 3, " ms") == 0;
}

// One entry: date, application, an empty line, each pass's direct and cached run, the result and three line
// feeds. Its lines, for the caller's further checks.
inline std::vector<std::string> ExpectMeasuresEntry(const std::string& measures, const std::string& application,
                                                    int passes) {
  const std::vector<std::string> lines = Lines(measures);
  const size_t result = 3 + 2 * static_cast<size_t>(passes);
  EXPECT_EQ(lines.size(), result + 7) << measures;
  if (lines.size() != result + 7) return lines;
  EXPECT_FALSE(lines[0].empty());
  EXPECT_EQ(lines[1], application);
  EXPECT_EQ(lines[2], "");
  for (int pass = 1; pass <= passes; ++pass) {
    const std::string prefix = "Pass " + std::to_string(pass) + " of " + std::to_string(passes) + ". ";
    EXPECT_TRUE(TimedLine(lines[1 + 2 * pass], prefix + "Direct access")) << lines[1 + 2 * pass];
    EXPECT_TRUE(TimedLine(lines[2 + 2 * pass], prefix + "Cache enabled")) << lines[2 + 2 * pass];
  }
  EXPECT_EQ(lines[result].rfind("Total direct access time: ", 0), 0u) << lines[result];
  EXPECT_EQ(lines[result + 1].rfind("Total cached access time: ", 0), 0u) << lines[result + 1];
  EXPECT_EQ(lines[result + 2].rfind("Cache hits ", 0), 0u) << lines[result + 2];
  if (lines[result + 2].rfind("Cache hits ", 0) == 0) {
    EXPECT_GT(std::stoi(lines[result + 2].substr(11)), 90) << "the cached runs were served from the cache";
  }
  EXPECT_EQ(lines[result + 3], "");
  EXPECT_EQ(lines[result + 4].rfind("Ratio: ", 0), 0u) << lines[result + 4];
  EXPECT_EQ(measures.substr(measures.size() - 3), "\n\n\n");
  return lines;
}

// filesread.txt as drive path -> its line's time; a line that is not "<time> S:\..." or names a file twice
// fails the test.
inline std::map<std::string, unsigned long long> FilesReadLines(const std::string& text) {
  std::map<std::string, unsigned long long> listed;
  for (const std::string& line : Lines(text)) {
    const size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string::npos || line.find_first_not_of("0123456789") != blank ||
        line.compare(blank + 1, 3, "S:\\") != 0) {
      ADD_FAILURE() << "not a file line: " << line;
      continue;
    }
    EXPECT_TRUE(listed.emplace(line.substr(blank + 1), std::stoull(line.substr(0, blank))).second)
        << "listed twice: " << line;
  }
  return listed;
}

// Caching is on: a read of the first source file now comes from the cache.
inline void ExpectCachingOn(const std::string& sourceView, const std::map<std::string, std::string>& sourceFiles) {
  zv::DioStat before{}, after{};
  ASSERT_TRUE(ReadStat(before));
  const auto& [name, bytes] = *sourceFiles.begin();
  EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes);
  ASSERT_TRUE(ReadStat(after));
  EXPECT_GE(after.CacheBytes - before.CacheBytes, bytes.size());
}

}  // namespace zvtest
