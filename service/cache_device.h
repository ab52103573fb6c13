// One cache file that a build fills: its directory in memory, the handle it was opened by, and the operations
// that keep the directory sound (opening with its checks, reset, sort, close) and change it (finding, freeing
// and adding cached files). Every change stays in memory until FlushDirectory writes it.
#pragma once

#include "common/cache_file.h"
#include "common/handle_holder.h"
#include "service/best_record.h"
#include "service/build_services.h"
#include "service/copy_pipeline.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace zv {

class CCacheDevice {
 public:
  // The full path of a scored file ("X:\dir\name"); empty when it has none.
  using FullPathOf = std::function<std::u16string(const BestRecord&)>;

  static constexpr char MEMORY_DRIVE = 0x5B;
  static constexpr char NO_LETTER_DRIVE = 0x40;
  static constexpr std::uint32_t MAX_WRITE_COUNT = 500;

  explicit CCacheDevice(FullPathOf fullPath = {}, IBuildClock& clock = SystemBuildClock());
  ~CCacheDevice();
  CCacheDevice(const CCacheDevice&) = delete;
  CCacheDevice& operator=(const CCacheDevice&) = delete;

  char Drive = 0;
  HandleHolder File;
  bool FirstAddPending = false;
  std::u16string Path;
  std::uint64_t VolumeId = 0;

  // The directory while the file is open; null when closed or after a failed cache write.
  CacheFile* Directory() const { return m_cacheFile.get(); }
  bool IsMemoryCache() const { return Drive == MEMORY_DRIVE; }

  std::uint64_t DataCapacity() const;
  std::uint64_t FreeBytes() const;
  std::uint64_t LargestFreeRun() const;
  std::uint32_t HighestStartPage() const;

  // Opens the file and makes its directory usable, resetting it when it cannot be kept. False (and closed)
  // when the file cannot be opened, is a link or open to others (platform/base/cache_file_trust.h), its
  // directory cannot be read, or a needed reset is refused.
  bool OpenCacheFile(const std::u16string& path);
  // The runs of entries and free extents lie in the data area and do not overlap.
  bool CheckFat() const;
  // An empty directory for the whole file; false (nothing changed) when the file has no page behind the
  // directory area a reset would give it.
  bool ResetCacheFile();
  bool FlushDirectory();
  void SortByNameHash();
  void MeasureRandomReadSpeed(bool force);
  bool CloseCacheFile();
  // Re-reads a scored file's identity; false when it is gone or its size changed.
  bool RefreshFileIdentity(BestRecord& record);
  // True unless the scored file's change time shows it unchanged since the directory's build time: a file whose
  // last-write time was put back after a change, or one that cannot be looked at, counts as changed.
  bool ChangedSinceBuild(const BestRecord& record) const;

  // The row of a scored file that is cached and current; -1 otherwise (a stale row is marked deleted).
  int FindCachedFile(BestRecord& record);
  void DeleteCachedEntry(std::size_t row);
  bool FreeCachedEntry(std::size_t row);
  void PurgeDisabledEntries();
  bool RemoveFreeExtent(std::size_t index);
  bool MergeFreeExtent(std::size_t index);
  bool AddCachedFile(BestRecord& record);
  // Copies the source into the pages from startPage on and waits for it, and for every other copy under way;
  // true when it was read whole and written. A failed write gives up the file.
  bool CopyFileToCache(const std::u16string& sourcePath, std::uint32_t size, std::uint32_t startPage);
  // Writes at position, which counts the bytes written. A write that fails three times gives up the file:
  // directory dropped unwritten, handle closed.
  bool WriteToCache(std::uint64_t& position, const void* buffer, std::uint32_t byteCount);

 private:
  std::uint32_t PageSize() const { return m_cacheFile ? m_cacheFile->Header.PageSize : 0; }
  std::uint64_t PagesOf(std::uint64_t bytes) const;
  std::uint32_t Random();
  void AppendMeasure(std::int32_t speed);
  void GiveUpFile();
  // Starts copying the source without waiting for the copy; its ticket, none when the source cannot be opened,
  // no buffer memory can be had, or an earlier write failed (the file is then given up).
  std::optional<std::uint64_t> StartCopy(const std::u16string& sourcePath, std::uint32_t size,
                                         std::uint32_t startPage);
  // Tries once more the copies whose reads failed, waiting for every copy first when asked or when one failed;
  // the rows of copies that fail again are freed. False when the file was given up.
  bool SettleCopies(bool wait);
  void CollectFailedReads();
  // Waits for every write under way; false, and the file given up, when one failed.
  bool FinishWrites();
  // Writes at position, each part tried up to three times; the bytes written. Several may run at once.
  std::uint32_t WriteAt(std::uint64_t position, const std::uint8_t* buffer, std::uint32_t byteCount) const;

  FullPathOf m_fullPath;
  IBuildClock& m_clock;
  std::unique_ptr<CacheFile> m_cacheFile;
  std::minstd_rand m_random;
  struct PendingCopy {
    std::u16string path;
    std::uint32_t size = 0;
    std::uint32_t startPage = 0;
  };
  // The source as the last identity check opened it, for the copy that follows; taken by the next open.
  std::shared_ptr<HandleHolder> TakeSource(const std::u16string& path);
  // Sector size of a source's volume, asked once per volume while the device lives.
  std::uint32_t SourceSectorSize(const std::u16string& path);

  std::shared_ptr<HandleHolder> m_checkedSource;
  std::u16string m_checkedSourcePath;
  std::map<std::u16string, std::uint32_t> m_sourceSectors;  // by volume root
  CopyPipeline m_pipeline;
  std::unordered_map<std::uint64_t, PendingCopy> m_copies;  // by ticket, until they are settled
  std::vector<std::uint64_t> m_failedCopies;                // tickets whose reads failed, not yet tried again
  std::uint64_t m_lastTicket = 0;
  bool m_unflushedData = false;  // data written since the last flush
  // When the file was opened, as a FILETIME: the first add stamps it as the build time, since every row then
  // kept or copied was read after it.
  std::uint64_t m_openTime = 0;
};

}  // namespace zv
