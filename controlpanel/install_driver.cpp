/*
 * Describes the daemon in this program's own folder as an automatically started service and
 * returns the registration's result unchanged.
 */
#include "controlpanel/install_driver.h"

#include <filesystem>

#include "platform/base/utf.h"
#include "platform/win32/command_line_words.h"
#include "platform/win32/module_api.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_registry.h"

namespace zv {

DWORD InstallDriverService() {
  const std::filesystem::path program(win32::ProgramFilePath());
  const std::u16string daemon = Utf8ToUtf16((program.parent_path() / "Zenvar").string());
  win32::ServiceConfig config;
  config.name = kDriverServiceName;
  config.displayName = kDriverDisplayName;
  // Quoted so that a folder name with spaces stays one word; RegisterService also gets the plain
  // path.
  config.commandLine = win32::QuoteCommandLineWord(daemon);
  config.startType = SERVICE_AUTO_START;
  return win32::RegisterService(config, daemon);
}

}  // namespace zv
