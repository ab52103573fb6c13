// The one path by which Create* and Open* of events, mutexes and mappings find or make an object's segment.
#pragma once

#include "platform/win32/security_api.h"
#include "platform/win32/shared_segment.h"

#include <memory>

namespace zv::win32 {

// Opens the named object when `creation` is null; otherwise creates it (unnamed when name is null or empty)
// or opens the existing one. On success the last error is ERROR_ALREADY_EXISTS when a Create found the object,
// else ERROR_SUCCESS; on failure it is set and null returned. *created tells whether this call made it.
std::shared_ptr<SharedSegment> CreateOrOpenObject(ObjectKind kind, LPCWSTR name,
                                                  const SECURITY_ATTRIBUTES* security,
                                                  SharedSegment::Creation* creation, bool* created);

}  // namespace zv::win32
