// The multipliers of the two multiply-with-carry streams that fill the scramble table. They are part of the
// cache file format: a scrambled cache file is readable only with the table they give, so they never change.
#pragma once

#include "platform/nt/kernel_types.h"

constexpr ULONG SCRAMBLE_MULTIPLIER_FIRST = 36969;
constexpr ULONG SCRAMBLE_MULTIPLIER_SECOND = 18000;
