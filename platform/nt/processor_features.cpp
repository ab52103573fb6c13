/*
 * Reports a feature as present when its bit is in a fixed mask and not in the process-wide mask of
 * features taken away by live scope objects.
 */
#include "platform/nt/processor_features.h"

#include <atomic>

namespace {

constexpr ULONGLONG kPresent = ULONGLONG(1) << PF_PAE_ENABLED;
std::atomic<ULONGLONG> g_missing{0};

}  // namespace

BOOLEAN ExIsProcessorFeaturePresent(ULONG feature) {
  // Shifting a 64-bit value by 64 or more is undefined, so larger numbers are simply absent.
  if (feature >= 64) return FALSE;
  const ULONGLONG bit = ULONGLONG(1) << feature;
  return (kPresent & bit) != 0 && (g_missing.load() & bit) == 0;
}

namespace zvnt {

ScopedMissingProcessorFeature::ScopedMissingProcessorFeature(ULONG feature) : m_feature(feature) {
  if (feature < 64) g_missing.fetch_or(ULONGLONG(1) << feature);
}

ScopedMissingProcessorFeature::~ScopedMissingProcessorFeature() {
  if (m_feature < 64) g_missing.fetch_and(~(ULONGLONG(1) << m_feature));
}

}  // namespace zvnt
