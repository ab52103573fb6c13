// The driver's fast-I/O table: every entry passes the call on to the driver below, except the cached fast
// read, the notes a write or an exclusive lock leave on a file, the control device's DeviceControl, the
// detach notice, and the entries the system calls only on a file system itself.
#pragma once

#include "platform/nt/fast_io_dispatch.h"

class COpenFilesStorage;
class CReadSourceVolume;

// The read side of a volume filter, for the cached fast read; nullptr when it has none.
using PFAST_READ_SOURCE = CReadSourceVolume* (*)(PDEVICE_OBJECT volumeFilter);

// A table with every entry filled, from the driver's pool; nullptr without memory.
FAST_IO_DISPATCH* CreateFastIoTable();
void DeleteFastIoTable(FAST_IO_DISPATCH* table);

// What the entries act with. `serveReads` is the "EnableFastIO" setting; `storage` the open-file storage.
void SetFastIoPeers(bool serveReads, COpenFilesStorage* storage, PFAST_READ_SOURCE readSource);
