// Whether the system will check a disk at its next start: the session manager's "BootExecute" programs that
// run "autocheck autochk /r". The driver is told once per such program.
#pragma once

namespace zv {

// The number of "BootExecute" strings that ask for the check. A value that is missing, of another type, longer
// than the 1024 bytes read or not terminated counts as none.
int PendingDiskChecks();

// Tells the driver of every pending check (DIO_NT_DISK_CHECK_PENDING); failures are dropped.
void ReportPendingDiskChecks();

}  // namespace zv
