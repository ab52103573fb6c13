// A stand-in for the running program: a file in a temporary folder that the platform takes for the
// program's executable, with built-in resources of the test's choice. Everything is restored at the end.
#pragma once

#include "testsupport/temp_dir.h"

#include <string>
#include <string_view>

namespace zvtest {

class ProgramStandIn {
 public:
  // resourceText: the program's built-in resources in the resource text format.
  explicit ProgramStandIn(std::string_view resourceText = "ZVRES 1\n", const std::string& fileName = "ZenvaroCP");
  ~ProgramStandIn();
  ProgramStandIn(const ProgramStandIn&) = delete;
  ProgramStandIn& operator=(const ProgramStandIn&) = delete;

  const std::string& folder() const { return m_dir.path(); }
  const std::string& file() const { return m_file; }
  // Writes a file below the program's folder, making the folders on the way.
  void WriteFile(const std::string& relative, std::string_view bytes) const;

 private:
  TempDir m_dir{"program"};
  std::string m_file;
};

}  // namespace zvtest
