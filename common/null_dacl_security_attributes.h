// Security attributes with a present NULL DACL, passed where a named object that other programs open is
// created. What they grant is the platform's decision by the object's name: all local users for the few
// objects that the programs of every user must write, otherwise the owner and the admin group
// (platform/win32/object_access.h). Made on the stack where the object is created; the object does not keep it.
#pragma once

#include "platform/win32/security_api.h"

namespace zv {

class NullDaclSecurityAttributes {
 public:
  NullDaclSecurityAttributes();
  NullDaclSecurityAttributes(const NullDaclSecurityAttributes&) = delete;  // the attributes point into it
  NullDaclSecurityAttributes& operator=(const NullDaclSecurityAttributes&) = delete;

  SECURITY_ATTRIBUTES* Get() { return &m_attributes; }

 private:
  SECURITY_DESCRIPTOR m_descriptor{};
  SECURITY_ATTRIBUTES m_attributes{};
};

}  // namespace zv
