// The service beside the daemon with a reading program copied onto S: and run from there: it reads every
// source file through the view, so the service charges those reads to it by its drive path.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "service/sqlite_database.h"
#include "tests/e2e/service_world.h"

namespace zvtest {

inline constexpr char kReaderPath[] = "S:\\TOOLS\\READER";

class ReaderBesideService : public ServiceBesideZenvar {
 protected:
  std::string ReaderOnTheView() const { return sourceView + "/tools/reader"; }

  // The reading program, copied onto S: and run from there, reading every source file through the view.
  std::unique_ptr<ChildProcess> StartReader() {
    std::filesystem::create_directories(sourceDir + "/tools");
    const std::string program = sourceDir + "/tools/reader";
    std::filesystem::copy_file(ZV_READING_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    std::vector<std::string> files;
    for (const auto& [name, bytes] : sourceFiles) files.push_back(sourceView + "/" + name);
    auto reader = std::make_unique<ChildProcess>(program, files);
    EXPECT_TRUE(reader->started());
    return reader;
  }

  static std::int64_t ApplicationWeight(const std::string& name) {
    CppSQLite3DB db;
    db.open(zv::DataFilePath("filestat.dat").c_str(), true);
    CppSQLite3Query q = db.execQuery(("select weight from applications where name = '" + name + "';").c_str());
    return q.eof() ? -1 : q.getInt64Field(0);
  }

  // Builds until the running reader is charged with every source file: the service names a program while it
  // runs, when the pass collects the journal.
  bool BuildUntilTheReaderIsCharged() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      const LONGLONG start = Stat().BusyTime;
      if (!WaitUntil([&] { return Stat().BusyTime - start >= kBusyTime; }) || !BuildNow()) return false;
      const std::vector<std::string> programs = ReadingPrograms();
      if (std::find(programs.begin(), programs.end(), "READER") != programs.end() && AllSourceFilesStored())
        return true;
    }
    return false;
  }

  // The service running, and the reader charged with its reads and ended.
  void ChargeTheReader() {
    ASSERT_EQ(Service({"-install"}), 0);
    ASSERT_EQ(Service({"-start"}), 0);
    std::unique_ptr<ChildProcess> reader = StartReader();
    ASSERT_TRUE(BuildUntilTheReaderIsCharged()) << ::testing::PrintToString(ReadingPrograms());
  }
};

}  // namespace zvtest
