#include "common/cache_file.h"

#include "platform/win32/file_api.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zv {

namespace {

constexpr std::uint32_t kHeaderSize = sizeof(CacheFileHeader);
constexpr std::uint32_t kFirstReadPageSize = 65536;  // a multiple of every sector size, until the header tells
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65536;
constexpr std::uint64_t kGrowthPages = 100;

bool IsSoundPageSize(std::uint32_t pageSize) {
  return pageSize >= kMinPageSize && pageSize <= kMaxPageSize && (pageSize & (pageSize - 1)) == 0;
}

// Units of a name as stored: everything up to its first NUL, plus that NUL.
std::uint64_t NameUnits(const std::u16string& name) {
  const auto nul = name.find(u'\0');
  return (nul == std::u16string::npos ? name.size() : nul) + 1;
}

bool SeekToStart(HANDLE file) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
}

}  // namespace

CacheFile::CacheFile() : Header{} {}

std::uint64_t CacheFile::PagesOf(std::uint64_t bytes) const {
  return (bytes + Header.PageSize - 1) / Header.PageSize;
}

std::uint64_t CacheFile::DirectoryBytes() const {
  const std::uint64_t n = NameHashTable.size();
  std::uint64_t bytes = kHeaderSize + 4 * n + sizeof(CacheEntry) * n + sizeof(FreeExtent) * FreeList.size() + 4 * n;
  for (const auto& name : NameTable) bytes += 2 + 2 * NameUnits(name);
  return PagesOf(bytes) * Header.PageSize;
}

std::uint32_t CacheFile::ComputeDirectorySize() const {
  if (!IsSoundPageSize(Header.PageSize)) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(DirectoryBytes(), std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t CacheFile::ComputeFillLevel() const {
  if (Header.FileSize == 0 || !IsSoundPageSize(Header.PageSize)) return 0;
  std::uint64_t pages = 0;
  for (const auto& entry : EntryTable) pages += PagesOf(entry.FileSize);
  return static_cast<std::uint32_t>(pages * 100 * Header.PageSize / Header.FileSize);
}

void CacheFile::RemoveEntry(size_t row) {
  if (row < NameHashTable.size()) NameHashTable.erase(NameHashTable.begin() + static_cast<std::ptrdiff_t>(row));
  if (row < EntryTable.size()) EntryTable.erase(EntryTable.begin() + static_cast<std::ptrdiff_t>(row));
  if (row < NameTable.size()) NameTable.erase(NameTable.begin() + static_cast<std::ptrdiff_t>(row));
  if (row < StatIdTable.size()) StatIdTable.erase(StatIdTable.begin() + static_cast<std::ptrdiff_t>(row));
}

void CacheFile::ReserveDirectoryArea(std::uint32_t newDirectorySize) {
  if (!IsSoundPageSize(Header.PageSize)) return;
  const std::uint64_t first = PagesOf(newDirectorySize);
  for (size_t row = 0; row < EntryTable.size();) {
    CacheEntry& entry = EntryTable[row];
    const std::uint64_t end = entry.StartPage + PagesOf(entry.FileSize);
    if (entry.StartPage >= first) {
      ++row;
    } else if (end > first) {  // cut at the front; what is left no longer matches its source
      entry.FileSize = static_cast<std::uint32_t>((end - first) * Header.PageSize);
      entry.StartPage = static_cast<std::uint32_t>(first);
      entry.LastWriteTime = 0;
      ++row;
    } else {
      RemoveEntry(row);
    }
  }
  for (size_t i = 0; i < FreeList.size();) {
    FreeExtent& extent = FreeList[i];
    const std::uint64_t end = std::uint64_t(extent.StartPage) + extent.PageCount;
    if (extent.StartPage >= first) {
      ++i;
    } else if (end > first) {
      extent.PageCount = static_cast<std::uint32_t>(end - first);
      extent.StartPage = static_cast<std::uint32_t>(first);
      ++i;
    } else {
      FreeList.erase(FreeList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void CacheFile::Extend(std::uint64_t newFileSize) {
  // A call that does not grow the file would append a bogus extent.
  if (!IsSoundPageSize(Header.PageSize) || newFileSize <= Header.FileSize) return;
  FreeList.push_back({static_cast<std::uint32_t>(Header.FileSize / Header.PageSize),
                      static_cast<std::uint32_t>((newFileSize - Header.FileSize) / Header.PageSize)});
  Header.FileSize = newFileSize;
}

void CacheFile::Shrink(std::uint64_t newFileSize) {
  if (!IsSoundPageSize(Header.PageSize)) return;
  Header.FileSize = newFileSize;
  const std::uint64_t end = newFileSize / Header.PageSize;
  for (size_t row = 0; row < EntryTable.size();) {
    CacheEntry& entry = EntryTable[row];
    if (entry.StartPage + PagesOf(entry.FileSize) <= end) {
      ++row;
    } else if (entry.StartPage < end) {
      entry.FileSize = static_cast<std::uint32_t>((end - entry.StartPage) * Header.PageSize);
      entry.LastWriteTime = 0;
      ++row;
    } else {
      RemoveEntry(row);
    }
  }
  for (size_t i = 0; i < FreeList.size();) {
    FreeExtent& extent = FreeList[i];
    if (std::uint64_t(extent.StartPage) + extent.PageCount <= end) {
      ++i;
    } else if (extent.StartPage < end) {
      extent.PageCount = static_cast<std::uint32_t>(end - extent.StartPage);
      ++i;
    } else {
      FreeList.erase(FreeList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

HANDLE CacheFile::Open(LPCWSTR path, bool writable) {
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_NO_BUFFERING, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  Header.PageSize = kFirstReadPageSize;
  if (!ReadDirectory(file)) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

bool CacheFile::HeaderIsSound(std::uint32_t headerSize, std::uint64_t realFileSize) const {
  return IsSoundPageSize(Header.PageSize) && Header.DirectorySize <= Header.FileSize &&
         DirectoryFitsFile(Header, headerSize, realFileSize);
}

bool CacheFile::ReadDirectory(HANDLE file) {
  TransferBuffer buffer;
  // The header lands in a copy: its own PageSize must not take effect halfway through reading it.
  Header.PageSize = kFirstReadPageSize;
  CacheFileHeader header{};
  if (!ReadBlock(file, &header, kHeaderSize, buffer)) return false;
  Header = header;

  std::uint32_t headerSize = kHeaderSize;
  if (Header.Version == CACHE_FILE_VERSION_OLD) {
    // The old header is 64 bytes: the rest just taken is the start of the tables.
    buffer.FillCount += kHeaderSize - CACHE_FILE_OLD_HEADER_SIZE;
    Header.Version = CACHE_FILE_VERSION;
    std::memset(reinterpret_cast<std::uint8_t*>(&Header) + CACHE_FILE_OLD_HEADER_SIZE, 0,
                kHeaderSize - CACHE_FILE_OLD_HEADER_SIZE);
    headerSize = CACHE_FILE_OLD_HEADER_SIZE;
  } else if (Header.Version != CACHE_FILE_VERSION) {
    return true;
  }
  LARGE_INTEGER realSize{};
  if (!GetFileSizeEx(file, &realSize) || !HeaderIsSound(headerSize, static_cast<std::uint64_t>(realSize.QuadPart)))
    return false;

  const std::uint32_t n = Header.EntryCount;
  if (n > 0) {
    NameHashTable.resize(n);
    if (!ReadBlock(file, NameHashTable.data(), 4 * n, buffer)) return false;
    EntryTable.resize(n);
    if (!ReadBlock(file, EntryTable.data(), sizeof(CacheEntry) * n, buffer)) return false;
  }
  if (Header.ExtentCount > 0) {
    FreeList.resize(Header.ExtentCount);
    if (!ReadBlock(file, FreeList.data(), sizeof(FreeExtent) * Header.ExtentCount, buffer)) return false;
  }
  NameTable.resize(n);
  // What the directory holds for the names' units: the rest of it once every table and length word is counted.
  std::uint64_t nameBytesLeft = Header.DirectorySize - headerSize - TableBytesWithoutNames(Header);
  std::u16string units;
  for (auto& name : NameTable) {
    std::uint16_t length = 0;
    if (!ReadBlock(file, &length, sizeof(length), buffer)) return false;
    // A name may not run on into the data pages.
    if (2u * length > nameBytesLeft) return false;
    nameBytesLeft -= 2u * length;
    units.resize(length);
    if (length > 0 && !ReadBlock(file, units.data(), 2u * length, buffer)) return false;
    // A name without its NUL inside its length ends there anyway, so that it is written back as long.
    if (length > 0) units[length - 1] = u'\0';
    name.assign(units.c_str());
  }
  if (n > 0) {
    StatIdTable.resize(n);
    if (!ReadBlock(file, StatIdTable.data(), 4 * n, buffer)) return false;
  }
  return true;
}

bool CacheFile::WriteDirectory(HANDLE file) {
  if (!SeekToStart(file)) return false;
  std::memcpy(Header.Signature, CACHE_FILE_SIGNATURE, sizeof(Header.Signature));
  Header.Flags |= CF_NOTVALID;
  Header.WriteCount += 1;

  const size_t n = NameHashTable.size();
  if (EntryTable.size() != n || NameTable.size() != n || StatIdTable.size() != n) return false;
  if (!IsSoundPageSize(Header.PageSize)) return false;
  for (const auto& name : NameTable)
    if (NameUnits(name) > std::numeric_limits<std::uint16_t>::max()) return false;  // its length word would wrap

  const std::uint64_t needed = DirectoryBytes();
  if (Header.DirectorySize < needed) {
    const std::uint64_t grown = needed + kGrowthPages * Header.PageSize;
    // A directory beyond the file's end would make a file that no reader accepts.
    if (grown > std::numeric_limits<std::uint32_t>::max() || grown > Header.FileSize) return false;
    ReserveDirectoryArea(static_cast<std::uint32_t>(grown));
    Header.DirectorySize = static_cast<std::uint32_t>(grown);
  }
  Header.FillLevel = ComputeFillLevel();
  Header.EntryCount = static_cast<std::uint32_t>(NameHashTable.size());
  Header.ExtentCount = static_cast<std::uint32_t>(FreeList.size());

  TransferBuffer buffer;
  const std::uint32_t entries = Header.EntryCount;
  bool ok = WriteBlock(file, &Header, kHeaderSize, buffer);
  if (ok && entries > 0) {
    ok = WriteBlock(file, NameHashTable.data(), 4 * entries, buffer) &&
         WriteBlock(file, EntryTable.data(), sizeof(CacheEntry) * entries, buffer);
  }
  if (ok && Header.ExtentCount > 0)
    ok = WriteBlock(file, FreeList.data(), sizeof(FreeExtent) * Header.ExtentCount, buffer);
  for (size_t i = 0; ok && i < NameTable.size(); ++i) {
    const auto units = static_cast<std::uint16_t>(NameUnits(NameTable[i]));
    const char16_t nul = u'\0';
    ok = WriteBlock(file, &units, sizeof(units), buffer) &&
         WriteBlock(file, NameTable[i].data(), 2u * (units - 1u), buffer) && WriteBlock(file, &nul, 2, buffer);
  }
  if (ok && entries > 0) ok = WriteBlock(file, StatIdTable.data(), 4 * entries, buffer);
  if (!ok || !FlushBlock(file, buffer)) return false;
  // The header that declares the tables valid must not reach the disk before they do.
  if (!FlushFileBuffers(file)) return false;
  Header.Flags &= ~CF_NOTVALID;

  // Rewrite the first sector with the final header; the rest of that sector is what the file holds.
  std::uint32_t got = 0;
  if (!SeekToStart(file)) return false;
  ReadAligned(file, buffer.Data(), Header.PageSize, &got);
  if (got < Header.PageSize || !SeekToStart(file)) return false;
  std::memcpy(buffer.Data(), &Header, kHeaderSize);
  return WriteAligned(file, buffer.Data(), Header.PageSize);
}

bool CacheFile::ReadBlock(HANDLE file, void* destination, std::uint32_t byteCount, TransferBuffer& buffer) {
  if (!destination || !buffer.Data() || !IsSoundPageSize(Header.PageSize)) return false;
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint32_t remaining = byteCount;
  while (remaining > 0) {
    if (buffer.FillCount == 0) {
      // Refill the whole buffer: the names come a few bytes at a time, and reading only what each asks for
      // would move them a sector per call. Only the bytes asked for must arrive; the rest may meet the end.
      const auto needed = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(PagesOf(remaining) * Header.PageSize, TransferBuffer::kSize));
      std::uint8_t* at = buffer.Data();
      std::uint32_t got = 0;
      if (!ReadAligned(file, at, TransferBuffer::kSize, &got) && got < needed) return false;
      if (got == 0) return false;
      // Unread bytes always end at the buffer's end.
      if (got < TransferBuffer::kSize) std::memmove(buffer.Data() + TransferBuffer::kSize - got, at, got);
      buffer.FillCount = got;
    }
    const std::uint32_t take = std::min(remaining, buffer.FillCount);
    std::memcpy(out, buffer.Data() + TransferBuffer::kSize - buffer.FillCount, take);
    out += take;
    remaining -= take;
    buffer.FillCount -= take;
  }
  return true;
}

bool CacheFile::WriteBlock(HANDLE file, const void* source, std::uint32_t byteCount, TransferBuffer& buffer) {
  if (!source || !buffer.Data()) return false;
  const auto* in = static_cast<const std::uint8_t*>(source);
  std::uint32_t remaining = byteCount;
  while (remaining > 0) {
    if (buffer.FillCount == TransferBuffer::kSize) {
      if (!WriteAligned(file, buffer.Data(), TransferBuffer::kSize)) return false;
      buffer.FillCount = 0;
    }
    const std::uint32_t take = std::min(remaining, TransferBuffer::kSize - buffer.FillCount);
    std::memcpy(buffer.Data() + buffer.FillCount, in, take);
    in += take;
    remaining -= take;
    buffer.FillCount += take;
  }
  return true;
}

bool CacheFile::FlushBlock(HANDLE file, TransferBuffer& buffer) {
  if (!buffer.Data() || !IsSoundPageSize(Header.PageSize)) return false;
  if (buffer.FillCount == 0) return true;
  const auto padded = static_cast<std::uint32_t>(PagesOf(buffer.FillCount) * Header.PageSize);
  std::memset(buffer.Data() + buffer.FillCount, 0, padded - buffer.FillCount);
  if (!WriteAligned(file, buffer.Data(), padded)) return false;
  buffer.FillCount = 0;
  return true;
}

bool CacheFile::ReadAligned(HANDLE file, void* memory, std::uint32_t byteCount, std::uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!memory || !IsSoundPageSize(Header.PageSize)) return false;
  auto* at = static_cast<std::uint8_t*>(memory);
  std::uint32_t total = 0;
  std::uint32_t remaining = byteCount;
  while (remaining > 0) {
    DWORD got = 0;
    const BOOL ok = ReadFile(file, at + total, remaining, &got, nullptr);
    total += got;
    if (bytesRead) *bytesRead = total;
    if (!ok || got == 0) return false;
    // A read that ends inside a page has met the end of the file.
    remaining = (remaining - got) / Header.PageSize * Header.PageSize;
  }
  return true;
}

bool CacheFile::WriteAligned(HANDLE file, const void* memory, std::uint32_t byteCount) {
  if (!file || !memory) return false;
  const auto* at = static_cast<const std::uint8_t*>(memory);
  std::uint32_t remaining = byteCount;
  while (remaining > 0) {
    DWORD written = 0;
    if (!WriteFile(file, at, remaining, &written, nullptr) || written == 0) return false;
    // Every byte must reach the file: a short write continues where it stopped (an unbuffered handle then
    // refuses the misaligned rest, which is a failure, never a silent loss).
    at += written;
    remaining -= written;
  }
  return true;
}

}  // namespace zv
