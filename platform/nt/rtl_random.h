// RtlRandom: a pseudo-random number below 2^31 from a caller-kept seed, which it advances.
#pragma once

#include "platform/nt/kernel_types.h"

ULONG RtlRandom(PULONG seed);
