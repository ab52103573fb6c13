// ramgulp: started by the speed check, driven by its two events, ended by them or by the speed check's end.
#include "platform/win32/parent_process.h"
#include "speedcheck/ramgulp/ram_gulper.h"
#include "speedcheck/ramgulp/win32_gulp_system.h"

int main() {
  // Memory held for a speed check that died would be held for ever.
  if (!zv::EndWithParentProcess(zv::ParentProcessAtStart())) return 0;
  zv::Win32GulpSystem system;
  return zv::RunRamGulper(system);
}
