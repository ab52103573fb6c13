// ZenvrSvc: the cache service program. Its command line installs, controls or removes the service, or runs it
// in the console; started by the service manager it runs as the service.
#include "platform/win32/nt_service.h"
#include "service/service_messages.h"
#include "service/zenvaro_service.h"

int main(int argc, char** argv) {
  SetEventMessageTable(zv::ServiceMessageTable());
  CNTServiceCommandLineInfo info;
  zv::CZenvaroService service;
  service.m_bAllowCommandLine = service.m_bAllowNameChange = service.m_bAllowDescriptionChange =
      service.m_bAllowDisplayNameChange = true;
  info.ParseCommandLine(argc, argv);
  return ServiceExitCode(service.ProcessShellCommand(info));
}
