#include "platform/host/control_device_requests.h"

#include <algorithm>
#include <cstring>

#include "platform/host/bounded_request.h"
#include "platform/nt/device_object.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/requestor.h"

namespace zv {

ControlDeviceRequests::ControlDeviceRequests(std::u16string deviceName, ULONG timeoutMs)
    : m_device(std::move(deviceName)), m_timeoutMs(timeoutMs) {}

ControlReply ControlDeviceRequests::operator()(ULONG code, std::span<const BYTE> input, ULONG outputLength,
                                               const CallerIdentity& caller) const {
  ControlReply reply;
  PDEVICE_OBJECT device = zvnt::ReferenceDeviceByName(m_device);
  if (device == nullptr) {
    reply.Status = STATUS_OBJECT_NAME_NOT_FOUND;
    return reply;
  }
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  ObDereferenceObject(device);

  zvnt::RequestorScope actingFor(caller);
  auto request = std::make_unique<PendingRequest>();
  request->Buffer.assign(std::max<size_t>({input.size(), outputLength, 1}), 0);
  if (!input.empty()) std::memcpy(request->Buffer.data(), input.data(), input.size());
  PIRP irp = IoBuildDeviceIoControlRequest(code, top, request->Buffer.data(), static_cast<ULONG>(input.size()),
                                           request->Buffer.data(), outputLength, FALSE, &request->Done,
                                           &request->Result);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    reply.Status = STATUS_INSUFFICIENT_RESOURCES;
    return reply;
  }
  reply.Status = CallAndWait(top, irp, request, m_timeoutMs);
  ObDereferenceObject(top);
  if (request == nullptr || NT_ERROR(reply.Status)) return reply;
  const ULONG information = static_cast<ULONG>(std::min<ULONG_PTR>(request->Result.Information, outputLength));
  reply.Information = information;
  reply.Output.assign(request->Buffer.begin(), request->Buffer.begin() + information);
  return reply;
}

}  // namespace zv
