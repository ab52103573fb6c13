// The framework's run modes, with access to the service object's run state.
#pragma once

#include "platform/win32/nt_service.h"

#include <string>
#include <vector>

class CNTServiceRunner {
 public:
  // Started by the service manager: ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process was not.
  static DWORD RunAsService(CNTService& service, const CNTServiceCommandLineInfo& info);
  static DWORD RunInConsole(CNTService& service, const CNTServiceCommandLineInfo& info);

 private:
  static DWORD Run(CNTService& service, const std::vector<std::u16string>& arguments,
                   zv::win32::ServiceStateFile* stateFile);
  static void OnControlSignal(CNTService& service, int signal, bool console);
  static void OnCrash(void* context, int signal, const void* address) noexcept;
};
