// The programs that start another program look for it in their own folder, as installed; the build tree
// must hold them the same way, or the command that starts it does nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace {

struct Started {
  const char* starter;
  const char* program;
};

TEST(ProgramFolder, EveryProgramAnotherStartsLiesBesideIt) {
  const Started cases[] = {
      {ZV_ZENVAROCP_PROGRAM, ZV_STASHLENS_PROGRAM},       // "Show cache content"
      {ZV_STASHLENS_PROGRAM, ZV_USAGELENS_PROGRAM},       // an entry's readers
      {ZV_ZENVAROMEASURE_PROGRAM, ZV_USAGELENS_PROGRAM},  // a result's details
      {ZV_ZENVAROMEASURE_PROGRAM, ZV_RAMGULP_PROGRAM},    // memory pressure of the timed start
  };
  for (const Started& c : cases) {
    const std::filesystem::path program(c.program);
    const std::filesystem::path beside = std::filesystem::path(c.starter).parent_path() / program.filename();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(beside, program, error))
        << beside << " is not " << program << ": " << error.message();
  }
}

}  // namespace
