// The shared block of the control channel: a client writes a request into it, the service its answer.
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>

namespace zv {

inline constexpr ULONG CONTROL_CHANNEL_DATA_BYTES = 4084;

#pragma pack(push, 1)
struct ControlChannelBlock {
  ULONG Reserved;
  ULONG Command;   // in: the request code; out: the handler's answer (Result)
  ULONG DataSize;  // bytes of Data that belong to the request, as the client wrote it
  BYTE Data[CONTROL_CHANNEL_DATA_BYTES];
};
#pragma pack(pop)
static_assert(sizeof(ControlChannelBlock) == 4096);
static_assert(offsetof(ControlChannelBlock, Reserved) == 0);
static_assert(offsetof(ControlChannelBlock, Command) == 4);
static_assert(offsetof(ControlChannelBlock, DataSize) == 8);
static_assert(offsetof(ControlChannelBlock, Data) == 12);

}  // namespace zv
