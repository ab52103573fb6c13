/*
 * Turns each call into an open of the named device, one device-control request and a release of
 * the file object. No handle is kept between calls, so a device that appears later is found by the
 * next one.
 */
#include "platform/host/control_device_requests.h"

#include <algorithm>
#include <vector>

#include "platform/nt/device_io_control.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/requestor.h"
#include "platform/nt/unicode_string.h"

namespace zv {

ControlDeviceRequests::ControlDeviceRequests(std::u16string deviceName, ULONG timeoutMs)
    : m_device(std::move(deviceName)), m_timeoutMs(timeoutMs) {}

ControlReply ControlDeviceRequests::operator()(ULONG code, std::span<const BYTE> input, ULONG outputLength,
                                               const CallerIdentity& caller) const {
  ControlReply reply;
  // Set up before the open and held until return, so that the open and the request both run for
  // the caller.
  zvnt::RequestorScope actingFor(caller);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, m_device.c_str());
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  reply.Status = IoGetDeviceObjectPointer(&name, 0, &file, &device);
  if (!NT_SUCCESS(reply.Status)) return reply;

  std::vector<BYTE> in(input.begin(), input.end());
  std::vector<BYTE> out(outputLength);
  IO_STATUS_BLOCK iosb{};
  reply.Status = zvnt::DeviceIoControlFile(file, code, in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
                                           out.empty() ? nullptr : out.data(), outputLength, &iosb, m_timeoutMs);
  ObDereferenceObject(file);
  // Only error statuses drop the output; a warning still carries its data back.
  if (NT_ERROR(reply.Status)) return reply;
  // Caps the count the device reports, or the copy below could run past out: 64 reported for a
  // 16-byte buffer becomes 16.
  reply.Information = static_cast<ULONG>(std::min<ULONG_PTR>(iosb.Information, outputLength));
  reply.Output.assign(out.begin(), out.begin() + reply.Information);
  return reply;
}

}  // namespace zv
