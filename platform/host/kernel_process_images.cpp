/*
 * Answers the kernel model's questions about a process's image and owner. The constructor installs
 * one provider for each, and the destructor removes both by installing empty ones. An image path
 * is tried against the volume map first and is given as a host path only when no volume yields a
 * name.
 */
#include "platform/host/kernel_process_images.h"

#include <climits>
#include <utility>

#include "platform/base/utf.h"
#include "platform/host/process_image.h"
#include "platform/nt/process_query.h"

namespace zv {

NTSTATUS KernelProcessImageName(const VolumeMap& map, ULONG processId, std::u16string& name) {
  // pid_t is signed, so a larger id would turn negative in the cast and name something other than
  // one process.
  if (processId > INT_MAX) return STATUS_INVALID_CID;
  const ProcessImage image = ProcessImageOf(static_cast<pid_t>(processId));
  switch (image.outcome) {
    case ImageOutcome::Found: break;
    case ImageOutcome::NoProcess: return STATUS_INVALID_CID;
    case ImageOutcome::NotPermitted: return STATUS_ACCESS_DENIED;
    // Clears the name so that text left by the caller does not pass for an image.
    case ImageOutcome::NoImage: name.clear(); return STATUS_SUCCESS;
    case ImageOutcome::Failed: return STATUS_UNSUCCESSFUL;
  }
  if (std::optional<std::u16string> native = NativeImageName(map, image.path)) {
    name = std::move(*native);
    return STATUS_SUCCESS;
  }
  // Outside the volumes; a backslash would read as a separator on the other side, as on a volume.
  std::optional<std::u16string> host = Utf8ToUtf16Strict(image.path);
  // Strict conversion yields nothing for invalid UTF-8, so a damaged name is refused instead of
  // altered.
  if (!host || host->find(u'\\') != std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
  name = std::move(*host);
  return STATUS_SUCCESS;
}

KernelProcessImages::KernelProcessImages(VolumeMap map) {
  // The callback owns the map, so it does not refer back to this object or to the constructor's
  // argument.
  zvnt::SetProcessImageProvider([map = std::move(map)](ULONG processId, std::u16string& name) {
    return KernelProcessImageName(map, processId, name);
  });
  zvnt::SetProcessOwnerProvider([](ULONG processId) -> std::optional<ULONG> {
    if (processId > INT_MAX) return std::nullopt;
    return ProcessOwnerOf(static_cast<pid_t>(processId));
  });
}

KernelProcessImages::~KernelProcessImages() {
  zvnt::SetProcessOwnerProvider({});
  zvnt::SetProcessImageProvider({});
}

}  // namespace zv
