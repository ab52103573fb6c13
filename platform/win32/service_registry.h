// The service manager's records in the registry store: a service is the key
// HKLM\SYSTEM\CurrentControlSet\Services\<name>, its event source the key
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>.
#pragma once

#include "platform/base/win_types.h"

#include <string>
#include <string_view>

namespace zv::win32 {

struct ServiceConfig {
  std::u16string name;
  std::u16string displayName;
  std::u16string description;
  std::u16string commandLine;  // the program and its arguments, split as CommandLineToArgvW does
  DWORD startType = 0;         // SERVICE_AUTO_START or SERVICE_DEMAND_START
};

// A service name names files and a registry key: 1 to 256 characters, no separators or control characters,
// not "." or "..".
bool IsValidServiceName(std::u16string_view name);

// Registers the service and `messageFile` as the event source of the "Application" log. ERROR_SERVICE_EXISTS
// when the name is taken, ERROR_DUPLICATE_SERVICE_NAME when another service has the display name.
DWORD RegisterService(const ServiceConfig& config, const std::u16string& messageFile);
// Removes the service's record and its event source; ERROR_SERVICE_DOES_NOT_EXIST when it is not installed.
DWORD UnregisterService(const std::u16string& name);
DWORD ReadServiceConfig(const std::u16string& name, ServiceConfig* config);
// The installed service whose display name, or else whose service name, matches without regard to case.
DWORD FindServiceByDisplayName(const std::u16string& displayName, std::u16string* name);

}  // namespace zv::win32
