/*
 * Routes a request to an unnamed segment or to a named one, and leaves the outcome in the last
 * error on every path. A null `creation` means open only, which needs a name.
 */
#include "platform/win32/object_open.h"

#include "platform/host/admin_group.h"
#include "platform/win32/error_codes.h"

#include <string_view>

namespace zv::win32 {

std::shared_ptr<SharedSegment> CreateOrOpenObject(ObjectKind kind, LPCWSTR name,
                                                  const SECURITY_ATTRIBUTES* security,
                                                  SharedSegment::Creation* creation, bool* created) {
  DWORD error = ERROR_SUCCESS;
  *created = false;
  const std::u16string_view text = name ? std::u16string_view(name) : std::u16string_view();
  if (text.empty()) {
    if (!creation) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto segment = SharedSegment::CreateUnnamed(kind, *creation, &error);
    SetLastError(segment ? ERROR_SUCCESS : error);
    *created = segment != nullptr;
    return segment;
  }
  const auto parsed = ParseObjectName(text, &error);
  if (!parsed) {
    SetLastError(error);
    return nullptr;
  }
  // Must come before OpenNamed, which receives the access through `creation`; the caller's
  // structure is changed.
  if (creation) creation->access = AccessForNewObject(*parsed, security, AdminGroupId());
  const auto opened = SharedSegment::OpenNamed(*parsed, kind, creation, &error);
  if (!opened) {
    SetLastError(error);
    return nullptr;
  }
  *created = !opened->existed;
  // Success also sets the last error, so a stale code cannot be mistaken for ERROR_ALREADY_EXISTS.
  SetLastError(opened->existed && creation ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return opened->segment;
}

}  // namespace zv::win32
