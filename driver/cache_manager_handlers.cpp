#include "driver/cache_manager_handlers.h"

std::u16string_view CacheManagerHandlers::CacheFilePath() {
  // The numbering may change while a request copies the path, so each thread reads its own copy.
  thread_local CachePathText path;
  path = m_cache.CachePath();
  return path.View();
}
