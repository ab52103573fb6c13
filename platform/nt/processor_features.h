// What the processor offers, as the system reports it. The model's processor has physical address extension;
// tests can take a feature away.
#pragma once

#include "platform/nt/kernel_types.h"

constexpr ULONG PF_PAE_ENABLED = 9;

BOOLEAN ExIsProcessorFeaturePresent(ULONG feature);

namespace zvnt {

// Reports `feature` as absent while it lives.
class ScopedMissingProcessorFeature {
 public:
  explicit ScopedMissingProcessorFeature(ULONG feature);
  ~ScopedMissingProcessorFeature();
  ScopedMissingProcessorFeature(const ScopedMissingProcessorFeature&) = delete;
  ScopedMissingProcessorFeature& operator=(const ScopedMissingProcessorFeature&) = delete;

 private:
  ULONG m_feature;
};

}  // namespace zvnt
