// What a read context needs of the two volumes around it: the volume filter its request came in on, and the
// cache volume that serves it.
#pragma once

#include "driver/stress_level.h"
#include "platform/nt/irp.h"

class CContextItem;
class CCacheBuffer;
class CFileEntry;

class CReadSourceVolume {
 public:
  virtual ~CReadSourceVolume() = default;
  // The filter's device object; work items of the context are queued on it.
  virtual PDEVICE_OBJECT FilterDevice() = 0;
  // False once the filter no longer sits on its volume.
  virtual bool HasLowerDevice() = 0;
  // Passes the request (its current stack location set up as it came in) to the device below with the context
  // attached. The completion takes the context's reference that the caller took for it.
  virtual NTSTATUS ForwardWithContext(PIRP request, CContextItem* context) = 0;
  // A read served from a cache: the journal and the cache read counters.
  virtual void RegisterCacheRead(CFileEntry* entry, ULONG bytes) = 0;
  // The device below the filter, where the source's share of a split read goes; nullptr once detached.
  virtual PDEVICE_OBJECT LowerDevice() = 0;
  virtual CStressLevel& Stress() = 0;
  virtual USHORT SectorSize() = 0;
};

class CReadCacheVolume {
 public:
  virtual ~CReadCacheVolume() = default;
  // Hands the buffer back to the volume's memory cache with the bytes the device delivered.
  virtual void CompleteFetch(CCacheBuffer* buffer, ULONG delivered) = 0;
  // Drops the reference the context held.
  virtual void Release() = 0;
};
