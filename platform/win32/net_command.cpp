/*
 * Turns the words of a NET command into one call to the service manager and a line of text on the
 * matching stream. The display name is resolved to a service name first, and each later step runs
 * only while error is still ERROR_SUCCESS.
 */
#include "platform/win32/net_command.h"

#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/service_registry.h"

namespace zv::win32 {

int RunNetCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  const std::u16string verb = arguments.empty() ? u"" : Upcase(Utf8ToUtf16(arguments[0]));
  if ((verb != u"START" && verb != u"STOP") || arguments.size() < 2) {
    std::fprintf(err, "Usage: net start|stop <service display name>\n");
    return 1;
  }
  std::string wanted = arguments[1];
  // The words "start", "My", "Service" give "My Service".
  for (size_t i = 2; i < arguments.size(); ++i) wanted += " " + arguments[i];
  std::u16string name;
  DWORD error = FindServiceByDisplayName(Utf8ToUtf16(wanted), &name);
  ServiceConfig config;
  // Read before the service is touched: the success line prints the configured display name, and
  // an unreadable configuration stops the command here.
  if (error == ERROR_SUCCESS) error = ReadServiceConfig(name, &config);
  if (error == ERROR_SUCCESS) {
    error = verb == u"START" ? StartInstalledService(name, 0)
                             : ControlInstalledService(name, ServiceControl::Stop, 0);
  }
  if (error != ERROR_SUCCESS) {
    // Shows the name as typed, since the lookup itself may be what failed.
    std::fprintf(err, "The %s service could not be %s: error %u.\n", wanted.c_str(),
                 verb == u"START" ? "started" : "stopped", static_cast<unsigned>(error));
    return 2;
  }
  std::fprintf(out, "The %s service was %s.\n", Utf16ToUtf8(config.displayName).c_str(),
               verb == u"START" ? "started" : "stopped");
  return 0;
}

}  // namespace zv::win32
