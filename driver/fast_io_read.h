// The cached fast read: a fast-I/O read of a file held in a memory cache, copied straight from the cache
// memory into the caller's buffer without a request packet.
#pragma once

#include "platform/nt/irp.h"

class CDataCache;
class COpenFilesStorage;
class CReadSourceVolume;
class LoadedCacheCalls;

// True when the read was served (*status filled). Not served: the file has no entry, `offlineReader` (the
// handle is one of the system's own readers), caching is off or the journal went uncollected, the file's copy
// is not in a memory cache, or its cache is no longer loaded (the entry then looks its positions up again).
bool CachedFastRead(CDataCache& manager, LoadedCacheCalls& loaded, COpenFilesStorage& storage,
                    CReadSourceVolume& source, bool offlineReader, PFILE_OBJECT file, LONGLONG offset, ULONG length,
                    PVOID buffer, PIO_STATUS_BLOCK status);
