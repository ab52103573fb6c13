// The frames of the control socket that stands for \\.\ZENVAR. It is an AF_UNIX SOCK_SEQPACKET socket, so
// every frame is one message:
//   request: ControlRequestHeader, then InputLength bytes of input
//   reply:   ControlReplyHeader, then Information bytes of output (none for an error status)
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/base/win_types.h"
#include "platform/base/ntstatus.h"

namespace zv {

// Above the largest record of the control protocol (the journal, 56404 bytes); longer buffers are refused.
inline constexpr ULONG CONTROL_MAX_BUFFER = 64 * 1024;

#pragma pack(push, 1)

struct ControlRequestHeader {
  ULONG Code;
  ULONG InputLength;
  ULONG OutputLength;
};

struct ControlReplyHeader {
  NTSTATUS Status;
  ULONG Information;
};

#pragma pack(pop)

static_assert(sizeof(ControlRequestHeader) == 12);
static_assert(offsetof(ControlRequestHeader, Code) == 0);
static_assert(offsetof(ControlRequestHeader, InputLength) == 4);
static_assert(offsetof(ControlRequestHeader, OutputLength) == 8);
static_assert(sizeof(ControlReplyHeader) == 8);
static_assert(offsetof(ControlReplyHeader, Status) == 0);
static_assert(offsetof(ControlReplyHeader, Information) == 4);

inline constexpr std::size_t CONTROL_MAX_REQUEST_FRAME = sizeof(ControlRequestHeader) + CONTROL_MAX_BUFFER;
inline constexpr std::size_t CONTROL_MAX_REPLY_FRAME = sizeof(ControlReplyHeader) + CONTROL_MAX_BUFFER;

// The header of a well-formed request frame: both lengths within the limit and exactly InputLength bytes
// after the header. Anything else is malformed.
std::optional<ControlRequestHeader> ParseControlRequest(std::span<const BYTE> frame);

// The header of a well-formed reply to a request that offered `outputLength` bytes: Information within it,
// no output with an error status, and exactly Information bytes after the header.
std::optional<ControlReplyHeader> ParseControlReply(std::span<const BYTE> frame, ULONG outputLength);

// $ZENVARO_ROOT/run/zenvaro/zenvar.sock
std::string ControlSocketPath();

}  // namespace zv
