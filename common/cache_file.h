// The cache-file class: the header image and the five tables of one cache file, read and written through
// unbuffered file I/O. The object owns no file handle; callers pass theirs in.
#pragma once

#include "common/cache_file_format.h"
#include "common/transfer_buffer.h"
#include "platform/base/win_types.h"

#include <string>
#include <vector>

namespace zv {

class CacheFile {
 public:
  CacheFile();

  // Opens an existing cache file unbuffered and reads its directory. The caller owns and closes the handle;
  // null when the file cannot be opened or its directory cannot be read.
  HANDLE Open(LPCWSTR path, bool writable);
  // Reads header and tables from the handle's position, which must be 0. A file of a foreign version
  // reads as its header alone; callers check Header.Version.
  bool ReadDirectory(HANDLE file);
  // Writes header and tables at offset 0; the file carries CF_NOTVALID until the last header write.
  bool WriteDirectory(HANDLE file);

  // Growing and shrinking change the directory only; the caller sets the real size of the file.
  void Extend(std::uint64_t newFileSize);
  void Shrink(std::uint64_t newFileSize);

  std::uint32_t ComputeDirectorySize() const;
  void ReserveDirectoryArea(std::uint32_t newDirectorySize);
  std::uint32_t ComputeFillLevel() const;

  bool ReadBlock(HANDLE file, void* destination, std::uint32_t byteCount, TransferBuffer& buffer);
  bool WriteBlock(HANDLE file, const void* source, std::uint32_t byteCount, TransferBuffer& buffer);
  // Writes what WriteBlock staged, padded with zeros to a whole page.
  bool FlushBlock(HANDLE file, TransferBuffer& buffer);
  // bytesRead, when given, receives what arrived even when the read fails.
  bool ReadAligned(HANDLE file, void* memory, std::uint32_t byteCount, std::uint32_t* bytesRead = nullptr);
  bool WriteAligned(HANDLE file, const void* memory, std::uint32_t byteCount);

  CacheFileHeader Header;
  std::vector<std::uint32_t> NameHashTable;
  std::vector<CacheEntry> EntryTable;
  std::vector<FreeExtent> FreeList;
  std::vector<std::u16string> NameTable;
  std::vector<std::uint32_t> StatIdTable;

 private:
  std::uint64_t PagesOf(std::uint64_t bytes) const;
  std::uint64_t DirectoryBytes() const;
  bool HeaderIsSound(std::uint32_t headerSize, std::uint64_t realFileSize) const;
  void RemoveEntry(size_t row);
};

}  // namespace zv
