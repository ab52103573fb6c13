#include "speedcheck/measure/measure_program.h"

#include <gtest/gtest.h>

namespace {

// The services stop and the machine is marked busy before the window's loop runs; afterwards the services
// start again in the opposite order and the mark goes.
TEST(MeasureProgram, StopsTheServicesAroundTheWindowsLoopAndStartsThemAgain) {
  std::vector<std::string> steps;
  const int result = zv::measure::RunMeasureProgram({
      [&] { steps.push_back("busy"); },
      [&] { steps.push_back("idle"); },
      [&](const std::vector<std::string>& words) {
        std::string line = "net";
        for (const auto& word : words) line += " [" + word + "]";
        steps.push_back(line);
      },
      [&] {
        steps.push_back("loop");
        return 2;
      },
  });
  EXPECT_EQ(result, 2);
  const std::vector<std::string> expected = {"busy",
                                             "net [stop] [SuperFetch]",
                                             "net [stop] [Zenvaro Service]",
                                             "loop",
                                             "net [start] [Zenvaro Service]",
                                             "net [start] [SuperFetch]",
                                             "idle"};
  EXPECT_EQ(steps, expected);
}

}  // namespace
