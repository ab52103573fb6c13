// The cache manager's share of the control requests: the control device's handlers derive from this and
// implement the rest.
#pragma once

#include "driver/control_handlers.h"
#include "driver/data_cache.h"

class CacheManagerHandlers : public zv::ControlHandlers {
 public:
  explicit CacheManagerHandlers(CDataCache& cache) : m_cache(cache) {}

  void SetCaching(bool on) final { m_cache.SetCaching(on); }
  bool IsCachingOn() final { return m_cache.IsCachingOn(); }
  void LoadAllCaches() final { m_cache.LoadAllCaches(); }
  void PostReleaseAll() final { m_cache.PostReleaseAll(); }
  void PostBarrier(ULONG timeoutMs) final { m_cache.PostBarrier(timeoutMs); }
  void PostVerify() final { m_cache.PostVerify(); }
  void CopyStatImage(zv::DioStat& image) final { m_cache.Statistics().CopyImage(image); }
  ULONG IdlePeriods() final { return m_cache.IdlePeriods(); }
  void SetPowerSave(bool on) final { m_cache.SetPowerSave(on); }
  // Valid until the calling thread asks again.
  std::u16string_view CacheFilePath() final;

 private:
  CDataCache& m_cache;
};
