// The fast-I/O table of a driver: calls into a file system, or a filter above it, without a request packet.
// Every entry takes the device the call is addressed to last. An entry answers TRUE when it handled the call;
// FALSE makes the caller fall back to a request packet. The table's size field tells which entries exist.
#pragma once

#include <cstddef>

#include "platform/nt/eresource.h"
#include "platform/nt/file_information.h"
#include "platform/nt/file_object.h"
#include "platform/nt/irp.h"
#include "platform/nt/mdl.h"
#include "platform/nt/process_notify.h"

// Gathers the four times, the attributes and two sizes that the basic and standard information
// records hold between them, so that one query can answer for both.
struct FILE_NETWORK_OPEN_INFORMATION {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  // Follows six 8-byte values, hence offset 48; it ends at 52, and the 8-byte alignment of the
  // record pads the size to 56.
  ULONG FileAttributes;
};
// These two checks pin the binary layout, so inserting or widening a field breaks the build
// instead of shifting what drivers and callers read.
static_assert(sizeof(FILE_NETWORK_OPEN_INFORMATION) == 56);
static_assert(offsetof(FILE_NETWORK_OPEN_INFORMATION, FileAttributes) == 48);

// Left incomplete on purpose: the signatures below need only a pointer to it, and any attempt to
// read a member will not compile.
struct COMPRESSED_DATA_INFO;  // no file system of the model compresses
using PCOMPRESSED_DATA_INFO = COMPRESSED_DATA_INFO*;

using PFAST_IO_CHECK_IF_POSSIBLE = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, ULONG length, BOOLEAN wait,
                                               ULONG lockKey, BOOLEAN checkForRead, PIO_STATUS_BLOCK status,
                                               PDEVICE_OBJECT device);
using PFAST_IO_READ = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, ULONG length, BOOLEAN wait, ULONG lockKey,
                                  PVOID buffer, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device);
using PFAST_IO_WRITE = PFAST_IO_READ;
using PFAST_IO_QUERY_BASIC_INFO = BOOLEAN (*)(PFILE_OBJECT file, BOOLEAN wait, FILE_BASIC_INFORMATION* buffer,
                                              PIO_STATUS_BLOCK status, PDEVICE_OBJECT device);
using PFAST_IO_QUERY_STANDARD_INFO = BOOLEAN (*)(PFILE_OBJECT file, BOOLEAN wait, FILE_STANDARD_INFORMATION* buffer,
                                                 PIO_STATUS_BLOCK status, PDEVICE_OBJECT device);
using PFAST_IO_LOCK = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, PLARGE_INTEGER length, PEPROCESS process,
                                  ULONG key, BOOLEAN failImmediately, BOOLEAN exclusive, PIO_STATUS_BLOCK status,
                                  PDEVICE_OBJECT device);
using PFAST_IO_UNLOCK_SINGLE = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, PLARGE_INTEGER length,
                                           PEPROCESS process, ULONG key, PIO_STATUS_BLOCK status,
                                           PDEVICE_OBJECT device);
using PFAST_IO_UNLOCK_ALL = BOOLEAN (*)(PFILE_OBJECT file, PEPROCESS process, PIO_STATUS_BLOCK status,
                                        PDEVICE_OBJECT device);
using PFAST_IO_UNLOCK_ALL_BY_KEY = BOOLEAN (*)(PFILE_OBJECT file, PVOID process, ULONG key, PIO_STATUS_BLOCK status,
                                               PDEVICE_OBJECT device);
using PFAST_IO_DEVICE_CONTROL = BOOLEAN (*)(PFILE_OBJECT file, BOOLEAN wait, PVOID input, ULONG inputLength,
                                            PVOID output, ULONG outputLength, ULONG code, PIO_STATUS_BLOCK status,
                                            PDEVICE_OBJECT device);
using PFAST_IO_ACQUIRE_FILE = void (*)(PFILE_OBJECT file);
using PFAST_IO_RELEASE_FILE = void (*)(PFILE_OBJECT file);
// The driver of `source` is told that `target`, the device `source` is attached to, is being deleted; it is
// expected to detach `source` (and usually delete it).
using PFAST_IO_DETACH_DEVICE = void (*)(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
using PFAST_IO_QUERY_NETWORK_OPEN_INFO = BOOLEAN (*)(PFILE_OBJECT file, BOOLEAN wait,
                                                     FILE_NETWORK_OPEN_INFORMATION* buffer, PIO_STATUS_BLOCK status,
                                                     PDEVICE_OBJECT device);
using PFAST_IO_ACQUIRE_FOR_MOD_WRITE = NTSTATUS (*)(PFILE_OBJECT file, PLARGE_INTEGER endingOffset,
                                                    PERESOURCE* resourceToRelease, PDEVICE_OBJECT device);
using PFAST_IO_MDL_READ = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, ULONG length, ULONG lockKey,
                                      PMDL* mdlChain, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device);
using PFAST_IO_MDL_READ_COMPLETE = BOOLEAN (*)(PFILE_OBJECT file, PMDL mdlChain, PDEVICE_OBJECT device);
using PFAST_IO_PREPARE_MDL_WRITE = PFAST_IO_MDL_READ;
using PFAST_IO_MDL_WRITE_COMPLETE = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, PMDL mdlChain,
                                                PDEVICE_OBJECT device);
using PFAST_IO_READ_COMPRESSED = BOOLEAN (*)(PFILE_OBJECT file, PLARGE_INTEGER offset, ULONG length, ULONG lockKey,
                                             PVOID buffer, PMDL* mdlChain, PIO_STATUS_BLOCK status,
                                             PCOMPRESSED_DATA_INFO info, ULONG infoLength, PDEVICE_OBJECT device);
using PFAST_IO_WRITE_COMPRESSED = PFAST_IO_READ_COMPRESSED;
using PFAST_IO_MDL_READ_COMPLETE_COMPRESSED = PFAST_IO_MDL_READ_COMPLETE;
using PFAST_IO_MDL_WRITE_COMPLETE_COMPRESSED = PFAST_IO_MDL_WRITE_COMPLETE;
using PFAST_IO_QUERY_OPEN = BOOLEAN (*)(PIRP irp, FILE_NETWORK_OPEN_INFORMATION* buffer, PDEVICE_OBJECT device);
using PFAST_IO_RELEASE_FOR_MOD_WRITE = NTSTATUS (*)(PFILE_OBJECT file, PERESOURCE resourceToRelease,
                                                    PDEVICE_OBJECT device);
using PFAST_IO_ACQUIRE_FOR_CCFLUSH = NTSTATUS (*)(PFILE_OBJECT file, PDEVICE_OBJECT device);
using PFAST_IO_RELEASE_FOR_CCFLUSH = NTSTATUS (*)(PFILE_OBJECT file, PDEVICE_OBJECT device);

// The order of the members is the binary contract between a driver and its callers, so entries may
// not be moved or removed. Before calling one, a caller has to check that the table exists, that
// the size covers the entry, and that the entry itself is not null, as TryFastIoRead does.
struct FAST_IO_DISPATCH {
  // Byte size of the table as its driver filled it in. An entry exists only if its end lies within
  // this size; with 8-byte pointers FastIoRead occupies bytes 16 to 23, so the size must be at
  // least 24 before that pointer may be read.
  ULONG SizeOfFastIoDispatch;
  PFAST_IO_CHECK_IF_POSSIBLE FastIoCheckIfPossible;
  // TryFastIoRead calls this with wait TRUE. On FALSE the status block it filled is ignored and
  // Transfer builds a read packet.
  PFAST_IO_READ FastIoRead;
  // Has the signature of the read entry, but the buffer is the source. Transfer consults the table
  // only for reads, so ZwWriteFile does not come through here.
  PFAST_IO_WRITE FastIoWrite;
  PFAST_IO_QUERY_BASIC_INFO FastIoQueryBasicInfo;
  PFAST_IO_QUERY_STANDARD_INFO FastIoQueryStandardInfo;
  PFAST_IO_LOCK FastIoLock;
  PFAST_IO_UNLOCK_SINGLE FastIoUnlockSingle;
  PFAST_IO_UNLOCK_ALL FastIoUnlockAll;
  // Takes the process as a plain PVOID, unlike the two unlock entries before it, so the compiler
  // will not catch a wrong pointer type here.
  PFAST_IO_UNLOCK_ALL_BY_KEY FastIoUnlockAllByKey;
  PFAST_IO_DEVICE_CONTROL FastIoDeviceControl;
  // Returns nothing and gets no device, so it cannot decline a call the way the BOOLEAN entries
  // do. What it acquires is given back through the next entry.
  PFAST_IO_ACQUIRE_FILE AcquireFileForNtCreateSection;
  PFAST_IO_RELEASE_FILE ReleaseFileForNtCreateSection;
  PFAST_IO_DETACH_DEVICE FastIoDetachDevice;
  PFAST_IO_QUERY_NETWORK_OPEN_INFO FastIoQueryNetworkOpenInfo;
  // Hands the resource it acquired back through resourceToRelease; the caller keeps that pointer
  // and passes it to ReleaseForModWrite.
  PFAST_IO_ACQUIRE_FOR_MOD_WRITE AcquireForModWrite;
  // Answers with a chain of MDLs describing the data instead of copying into a buffer. The chain
  // has to go back through MdlReadComplete once the caller is finished with it.
  PFAST_IO_MDL_READ MdlRead;
  PFAST_IO_MDL_READ_COMPLETE MdlReadComplete;
  // The write counterpart: the caller fills the memory behind the returned chain, then passes the
  // chain and the offset to MdlWriteComplete.
  PFAST_IO_PREPARE_MDL_WRITE PrepareMdlWrite;
  PFAST_IO_MDL_WRITE_COMPLETE MdlWriteComplete;
  PFAST_IO_READ_COMPRESSED FastIoReadCompressed;
  PFAST_IO_WRITE_COMPRESSED FastIoWriteCompressed;
  PFAST_IO_MDL_READ_COMPLETE_COMPRESSED MdlReadCompleteCompressed;
  PFAST_IO_MDL_WRITE_COMPLETE_COMPRESSED MdlWriteCompleteCompressed;
  // Gets a packet instead of a file object, and has no status block among its parameters.
  PFAST_IO_QUERY_OPEN FastIoQueryOpen;
  PFAST_IO_RELEASE_FOR_MOD_WRITE ReleaseForModWrite;
  PFAST_IO_ACQUIRE_FOR_CCFLUSH AcquireForCcFlush;
  PFAST_IO_RELEASE_FOR_CCFLUSH ReleaseForCcFlush;
};
using PFAST_IO_DISPATCH = FAST_IO_DISPATCH*;
// The size field is a ULONG but padding makes it fill one pointer slot. With the twelve entries
// before this one that gives slot 13, or byte 104 with 8-byte pointers.
static_assert(offsetof(FAST_IO_DISPATCH, FastIoDetachDevice) == 13 * sizeof(PVOID));
// One slot for the size and 27 entries make 28, or 224 bytes with 8-byte pointers. A new entry has
// to go at the end and change this number.
static_assert(sizeof(FAST_IO_DISPATCH) == 28 * sizeof(PVOID));
