/*
 * Builds a descriptor whose DACL is present but null and points the attributes at it.
 */
#include "common/null_dacl_security_attributes.h"

namespace zv {

NullDaclSecurityAttributes::NullDaclSecurityAttributes() {
  InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION);
  // TRUE marks the DACL as present; with FALSE the pointer would be ignored.
  SetSecurityDescriptorDacl(&m_descriptor, TRUE, nullptr, FALSE);
  m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  m_attributes.lpSecurityDescriptor = &m_descriptor;
  m_attributes.bInheritHandle = FALSE;
}

}  // namespace zv
