// CCacheBuilderStat: one process's view of the shared cache-build record. The first mapping by each object
// clears the record, whoever wrote into it before. Fields are read and written without a lock; the mutex
// guards only the creation and the clearing.
#pragma once

#include "service/build_services.h"

#include "common/handle_holder.h"
#include "platform/base/win_types.h"
#include "service/cache_build_information.h"

#include <functional>

namespace zv {

inline constexpr char16_t CACHE_BUILDER_STAT_NAME[] = u"Global\\ZenvaroCacheBuilderStat";
inline constexpr char16_t CACHE_BUILDER_STAT_MUTEX_NAME[] = u"Global\\ZenvaroCacheBuilderStatMutex";

class CCacheBuilderStat : public ICacheBuilderStat {
 public:
  // tickCount: the clock against which UpdateLastInput tells the newer of two ticks (GetTickCount).
  explicit CCacheBuilderStat(std::function<DWORD()> tickCount = {});
  ~CCacheBuilderStat() override;
  CCacheBuilderStat(const CCacheBuilderStat&) = delete;
  CCacheBuilderStat& operator=(const CCacheBuilderStat&) = delete;

  // Maps and clears the record; on failure the object stays unopened, keeping the handles it got.
  void Open();
  // Opens when unopened; true when the record is mapped and usable.
  bool EnsureOpen();
  // The mutex, waited for at most LOCK_WAIT_MS; false when it was not taken.
  bool Lock();
  void Unlock();

  // The slot that took the value; -1 when the record is not available or when all slots held other keys (the
  // record is then cleared and the value dropped).
  int SetVolumeValue(ULONGLONG volumeId, ULONG value) override;
  void SetProgress(ULONG percent) override;
  // 50 without the record; 0 for a volume that no slot holds.
  ULONG GetVolumeValue(ULONGLONG volumeId);
  ULONG GetProgress();
  // Keeps the more recent of the stored tick and this one, and returns it; 0 without the record.
  ULONG UpdateLastInput(ULONG tick);
  ULONG GetLastInput();

  static constexpr DWORD LOCK_WAIT_MS = 10000;

 private:
  bool Usable() const;
  void Clear();

  std::function<DWORD()> m_tickCount;
  HandleHolder m_mapping;
  HandleHolder m_mutex;
  CacheBuildInformation* m_view = nullptr;
};

}  // namespace zv
