#include "driver/cache_statistics.h"

#include <cstring>

void CCacheStatistics::CountRead(ReadEvent event, ULONGLONG bytes) {
  switch (event) {
    case ReadEvent::SourceRead:
      m_orig.Add(bytes);
      break;
    case ReadEvent::UntrackedRead:
      m_untracked.Add(bytes);
      m_orig.Add(bytes);
      break;
    case ReadEvent::CacheRead:
      m_cache.Add(bytes);
      break;
    case ReadEvent::SplitRead:
      m_split.Add(bytes);
      m_cache.Add(bytes);
      break;
  }
}

void CCacheStatistics::CopyImage(zv::DioStat& image) const {
  // The record is packed: its fields are written through a local copy.
  zv::DioStat copy{};
  copy.Now = m_busy.BusyStart.load();
  copy.OrigReads = m_orig.Reads.load();
  copy.OrigBytes = m_orig.Bytes.load();
  copy.UntrackedReads = m_untracked.Reads.load();
  copy.UntrackedBytes = m_untracked.Bytes.load();
  copy.CacheReads = m_cache.Reads.load();
  copy.CacheBytes = m_cache.Bytes.load();
  copy.SplitReads = m_split.Reads.load();
  copy.SplitBytes = m_split.Bytes.load();
  copy.BusyTime = m_busy.BusyTime.load();
  std::memcpy(&image, &copy, sizeof copy);
}
