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
  // Read apart, a period closing in between would be counted twice: once finished, once running.
  LONGLONG busyStart = 0;
  LONGLONG busyTime = 0;
  m_busy.Read(busyStart, busyTime);
  copy.Now = busyStart;
  copy.OrigReads = m_orig.Reads.load();
  copy.OrigBytes = m_orig.Bytes.load();
  copy.UntrackedReads = m_untracked.Reads.load();
  copy.UntrackedBytes = m_untracked.Bytes.load();
  copy.CacheReads = m_cache.Reads.load();
  copy.CacheBytes = m_cache.Bytes.load();
  copy.SplitReads = m_split.Reads.load();
  copy.SplitBytes = m_split.Bytes.load();
  copy.BusyTime = busyTime;
  std::memcpy(&image, &copy, sizeof copy);
}
