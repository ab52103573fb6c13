// The volume filter's PnP requests: a removal query releases the volume's cache, a cancelled one brings it back,
// a surprise removal lets it go without waiting. The filter itself goes when the file system deletes the volume.
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"

namespace {

// Indexed by the minor code, so order and gaps matter: IRP_MN_SURPRISE_REMOVAL is 0x17 and sits at
// index 23. A nullptr stays silent, while an empty text is traced as unknown.
const char* const PNP_TEXTS[] = {
    "CEVolFilterDevice:Pnp: IRP_MN_START_DEVICE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_REMOVE_DEVICE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_REMOVE_DEVICE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_CANCEL_REMOVE_DEVICE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_STOP_DEVICE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_STOP_DEVICE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_CANCEL_STOP_DEVICE\n",
    nullptr,  // IRP_MN_QUERY_DEVICE_RELATIONS, without a text
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_INTERFACE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_CAPABILITIES\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_RESOURCES\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_RESOURCE_REQUIREMENTS\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_DEVICE_TEXT\n",
    "CEVolFilterDevice:Pnp: IRP_MN_FILTER_RESOURCE_REQUIREMENTS\n",
    "",  // 0x0E: none
    "CEVolFilterDevice:Pnp: IRP_MN_READ_CONFIG\n",
    "CEVolFilterDevice:Pnp: IRP_MN_WRITE_CONFIG\n",
    "CEVolFilterDevice:Pnp: IRP_MN_EJECT\n",
    "CEVolFilterDevice:Pnp: IRP_MN_SET_LOCK\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_ID\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_PNP_DEVICE_STATE\n",
    "CEVolFilterDevice:Pnp: IRP_MN_QUERY_BUS_INFORMATION\n",
    "CEVolFilterDevice:Pnp: IRP_MN_DEVICE_USAGE_NOTIFICATION\n",
    "CEVolFilterDevice:Pnp: IRP_MN_SURPRISE_REMOVAL\n",
};
constexpr ULONG PNP_TEXT_COUNT = sizeof(PNP_TEXTS) / sizeof(PNP_TEXTS[0]);

void TraceMinor(UCHAR minor) {
  // Codes from 0x18 up lie past the table and get the empty text, hence the warning.
  const char* text = minor < PNP_TEXT_COUNT ? PNP_TEXTS[minor] : "";
  // Has to come before the next test, which dereferences the pointer.
  if (text == nullptr) return;
  if (*text == 0) {
    etrace.Write(TRACE_WARNING, "CEVolFilterDevice:Pnp: Unknown\n");
  } else {
    etrace.Write(TRACE_INFORMATION, text);
  }
}

}  // namespace

// The cache is dealt with first and the request handed on afterwards, whatever the minor code.
NTSTATUS CEVolFilterDevice::Pnp(DeviceContext* base, PIRP request) {
  auto* context = static_cast<VolumeFilterContext*>(base);
  const UCHAR minor = IoGetCurrentIrpStackLocation(request)->MinorFunction;
  TraceMinor(minor);
  switch (minor) {
    // Done before the drivers below have answered. If one of them refuses the removal, nothing is
    // undone here; the PnP manager then sends the cancel request, which reloads the cache.
    case IRP_MN_QUERY_REMOVE_DEVICE: ReleaseVolumeCache(context, true, true); break;
    case IRP_MN_CANCEL_REMOVE_DEVICE: ReloadVolumeCache(context); break;
    // The device is already gone when this arrives and the request cannot be refused, so the first
    // flag differs from the removal query's.
    case IRP_MN_SURPRISE_REMOVAL: ReleaseVolumeCache(context, false, true); break;
    default: break;
  }
  return CEFilterDevice::PassThrough(context, request);
}
