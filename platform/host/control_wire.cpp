/*
 * Validates control frames by copying the header out of the raw bytes first and then holding its
 * lengths against the span, so a caller that gets a header back can slice the body by it.
 */
#include "platform/host/control_wire.h"

#include <cstring>

#include "platform/base/zenvaro_root.h"

namespace zv {

std::optional<ControlRequestHeader> ParseControlRequest(std::span<const BYTE> frame) {
  ControlRequestHeader header;
  if (frame.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, frame.data(), sizeof header);
  if (header.InputLength > CONTROL_MAX_BUFFER || header.OutputLength > CONTROL_MAX_BUFFER) return std::nullopt;
  // Equality, not a minimum: with InputLength 100 the frame has 112 bytes, and 111 or 113 are
  // refused.
  if (frame.size() != sizeof header + header.InputLength) return std::nullopt;
  return header;
}

std::optional<ControlReplyHeader> ParseControlReply(std::span<const BYTE> frame, ULONG outputLength) {
  ControlReplyHeader header;
  if (frame.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, frame.data(), sizeof header);
  // NT_ERROR holds for error severity alone, so a warning such as STATUS_BUFFER_OVERFLOW may still
  // carry output.
  if (header.Information > outputLength || (NT_ERROR(header.Status) && header.Information != 0)) return std::nullopt;
  if (frame.size() != sizeof header + header.Information) return std::nullopt;
  return header;
}

std::string ControlSocketPath() { return UnderZenvaroRoot("run/zenvaro/zenvar.sock"); }

}  // namespace zv
