/*
 * Fills in and edits a security descriptor in the caller's memory; InitializeSecurityDescriptor
 * has to come first, because the DACL setter checks the revision it stores.
 */
#include "platform/win32/error_codes.h"
#include "platform/win32/security_api.h"

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision) {
  if (!descriptor) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  *descriptor = SECURITY_DESCRIPTOR{};
  descriptor->Revision = static_cast<BYTE>(revision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL daclPresent, ACL* dacl, BOOL daclDefaulted) {
  if (!descriptor || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(descriptor ? ERROR_UNKNOWN_REVISION : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both flags are cleared first so that a repeated call replaces the earlier choice; other
  // control bits stay. A present DACL with a null pointer remains distinct from no DACL through
  // SE_DACL_PRESENT alone.
  descriptor->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (daclPresent) {
    descriptor->Control |= SE_DACL_PRESENT;
    if (daclDefaulted) descriptor->Control |= SE_DACL_DEFAULTED;
    descriptor->Dacl = dacl;
  } else {
    descriptor->Dacl = nullptr;
  }
  return TRUE;
}
