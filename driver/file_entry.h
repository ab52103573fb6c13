// The driver's record of one open file stream on a filtered volume: identity, where the file lies in the
// loaded caches, what happened to it since the journal last collected it, and whether a cache may still
// serve it. One entry hangs on each stream as its filter context; every handle of the stream finds it there.
#pragma once

#include "platform/nt/fcb_header.h"
#include "platform/nt/unicode_string.h"

class COpenFilesStorage;

// Flags, bits 0-15: the file's volume hint.
constexpr ULONG FE_VOLUME_HINT_MASK = 0x0000FFFF;
// Bits 16-24: operations since the journal last collected the entry.
constexpr ULONG FE_OP_READ_FROM_SOURCE = 0x00010000;
constexpr ULONG FE_OP_READ_FROM_CACHE = 0x00020000;
constexpr ULONG FE_OP_READ_SENT_TO_SOURCE = 0x00040000;  // the load estimator sent a cached file's read away
constexpr ULONG FE_OP_TIME_OR_LOCK = 0x00080000;        // last-write time set, or an exclusive lock granted
constexpr ULONG FE_OP_CONTENT_REPLACED = 0x00400000;    // an open superseded or overwrote the file
constexpr ULONG FE_OP_WRITE = 0x00100000;
constexpr ULONG FE_OP_END_OF_FILE = 0x00200000;
constexpr ULONG FE_OP_RENAME = 0x00800000;
constexpr ULONG FE_OP_DELETE = 0x01000000;
constexpr ULONG FE_OP_READ_KINDS = FE_OP_READ_FROM_SOURCE | FE_OP_READ_FROM_CACHE | FE_OP_READ_SENT_TO_SOURCE;
constexpr ULONG FE_OP_MASK = 0x01FF0000;
// Bits 25-31: state.
constexpr ULONG FE_SCRAMBLED = 0x02000000;           // a cache file whose contents on disk are scrambled
constexpr ULONG FE_CACHE_FILE = 0x04000000;
constexpr ULONG FE_METADATA_FILE = 0x08000000;
constexpr ULONG FE_IN_MEMORY_CACHE = 0x10000000;     // position 0 lies in a memory cache
constexpr ULONG FE_CONTEXT_REMOVED = 0x20000000;     // detached from its stream; waits for its last reference
constexpr ULONG FE_LOOKUP_POSITIONS = 0x40000000;    // the cache positions must be looked up again
constexpr ULONG FE_IN_JOURNAL = 0x80000000;
constexpr ULONG FE_STATE_MASK = 0xFE000000;

// The instance under which the storage hangs its entries on a stream.
constexpr ULONG_PTR FE_CONTEXT_INSTANCE = 9;

class CFileEntry {
 public:
  struct Collected {
    ULONG Reads;
    ULONG Bytes;
    ULONG Operations;
  };

  PFSRTL_PER_STREAM_CONTEXT StreamContext() { return &m_context; }
  static CFileEntry* FromStreamContext(PFSRTL_PER_STREAM_CONTEXT context);

  // Reference count 1, NameHash 1, both start pages -1, everything else 0.
  void Initialize();
  void AddRef();
  // At 0 the name is freed (later, at passive level, when this runs at dispatch level) and the entry goes
  // back to its storage.
  void ReleaseRef();
  LONG References() const;

  // Both exchange the name atomically and hand back the old one, checked.
  PUNICODE_STRING SetName(PUNICODE_STRING name);
  PUNICODE_STRING TakeName();
  PUNICODE_STRING GetName();

  void SetIdentity(ULONG nameHash, ULONGLONG fileId, LONGLONG lastWriteTime, LONGLONG fileSize, ULONG volumeSerial,
                   USHORT volumeHint);
  void SetFileSize(LONGLONG size, bool keepLarger);
  ULONG NameHash() const { return m_nameHash; }
  ULONGLONG FileId() const { return m_fileId; }
  LONGLONG LastWriteTime() const { return m_lastWriteTime; }
  // When the file's content or attributes last changed (its inode change time); 0 when unknown. Unlike the
  // last-write time, nobody can set it back.
  void SetChangeTime(LONGLONG changeTime) { m_changeTime = changeTime; }
  LONGLONG ChangeTime() const { return m_changeTime; }
  LONGLONG FileSize() const;
  ULONG VolumeSerial() const { return m_volumeSerial; }
  USHORT VolumeHint() const { return static_cast<USHORT>(Flags() & FE_VOLUME_HINT_MASK); }

  ULONG Flags() const;
  // Both return the state bits as they were; only bits of FE_STATE_MASK are touched.
  ULONG SetState(ULONG bits);
  ULONG ClearState(ULONG bits);
  bool HasState(ULONG bits) const { return (Flags() & bits & FE_STATE_MASK) != 0; }

  // A change stops caching of the file; the code's operation bits are noted. Returns the code's bits that
  // were already set.
  ULONG RegisterOperation(ULONG code);
  void AddRead(ULONG bytes) { AddReads(1, bytes); }
  // Reads moved over from an older entry of the same file count as this entry's own.
  void AddReads(ULONG count, ULONG bytes);
  ULONG ReadBytes() const;
  // Each takes what accumulated and leaves 0 behind.
  ULONG TakeOperations();
  Collected TakeReads();  // Operations stays 0
  Collected Collect();
  ULONG FirstReadOrder() const;
  void SetRequestor(ULONG processId);
  ULONG Requestor() const;

  LONG* StartPageSlot(int position) { return position == 0 ? &m_startPage0 : &m_startPage1; }
  LONG StartPage(int position) const;
  ULONGLONG CacheKey(int position) const;
  void ClearCacheKeys();
  void StoreCacheKey(int position, ULONGLONG key, bool memoryCache);
  // Size above 0 and below 4 GB, position 0 with a start page above 0 and a key.
  bool IsCached() const;

  COpenFilesStorage* Owner() const { return static_cast<COpenFilesStorage*>(m_context.OwnerId); }

  // The storage's: the stream the entry hangs on (nullptr once detached) and its link among the attached ones.
  PFSRTL_ADVANCED_FCB_HEADER Stream() const { return m_stream; }
  void SetStream(PFSRTL_ADVANCED_FCB_HEADER stream) { m_stream = stream; }
  LIST_ENTRY* AttachedLinks() { return &m_attachedLinks; }
  static CFileEntry* FromAttachedLinks(LIST_ENTRY* links);

 private:
  ULONG ChangeFlags(ULONG mask, ULONG set, ULONG clear);

  FSRTL_PER_STREAM_CONTEXT m_context;  // the stream's record of this entry
  LONG m_references;
  PUNICODE_STRING m_name;
  ULONG m_nameHash;
  ULONGLONG m_fileId;
  LONGLONG m_lastWriteTime;
  LONGLONG m_changeTime;
  LONGLONG m_fileSize;
  ULONG m_volumeSerial;
  LONG m_flags;
  LONG m_readCount;
  LONG m_readBytes;
  LONG m_requestor;
  LONG m_firstReadOrder;
  LONG m_startPage0;
  ULONGLONG m_cacheKey0;
  LONG m_startPage1;
  ULONGLONG m_cacheKey1;
  PFSRTL_ADVANCED_FCB_HEADER m_stream;
  LIST_ENTRY m_attachedLinks;
};
