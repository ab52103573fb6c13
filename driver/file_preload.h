// DIO_NT_PRELOAD_FILE's reading: one file read once from start to end, so that its content passes through the
// system file cache.
#pragma once

#include <string_view>

#include "platform/base/caller_identity.h"
#include "platform/nt/kernel_types.h"

// `ntName`: "\??\" and a drive path. Opened as the system's own reader (FILE_ATTRIBUTE_OFFLINE), regular files
// only, on behalf of `caller` and with the caller's rights: a file the caller may not read is not opened. Every
// failure is traced; nothing is reported.
void PreloadFileOnce(std::u16string_view ntName, const zv::CallerIdentity& caller);
