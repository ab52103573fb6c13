/*
 * Makes an empty file the program's executable for the platform and sets its resources; the
 * destructor undoes the override before the folder goes.
 */
#include "testsupport/program_stand_in.h"

#include "platform/win32/module_api.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zvtest {

ProgramStandIn::ProgramStandIn(std::string_view resourceText, const std::string& fileName)
    : m_file(m_dir / fileName) {
  WriteFile(fileName, "");
  // Comes before the override, because a constructor that throws runs no destructor to take the
  // override back.
  if (!zv::win32::SetProgramResources(resourceText)) throw std::invalid_argument("malformed resource text");
  zv::win32::OverrideProgramFile(m_file);
}

ProgramStandIn::~ProgramStandIn() {
  zv::win32::OverrideProgramFile({});
  // The same text as the constructor's default.
  zv::win32::SetProgramResources("ZVRES 1\n");
}

void ProgramStandIn::WriteFile(const std::string& relative, std::string_view bytes) const {
  const std::filesystem::path path = m_dir / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zvtest
