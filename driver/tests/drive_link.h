// A drive letter for a volume device of a test ("\??\S:" leading to the device), taken away when it goes.
#pragma once

#include <string>

#include "platform/nt/device_object.h"

namespace zv::test {

class DriveLink {
 public:
  DriveLink(char16_t letter, std::u16string target) : m_link{u'\\', u'?', u'?', u'\\', letter, u':'} {
    UNICODE_STRING link = Of(m_link), device = Of(target);
    m_made = IoCreateSymbolicLink(&link, &device) == STATUS_SUCCESS;
  }
  ~DriveLink() {
    if (!m_made) return;
    UNICODE_STRING link = Of(m_link);
    IoDeleteSymbolicLink(&link);
  }
  DriveLink(const DriveLink&) = delete;
  DriveLink& operator=(const DriveLink&) = delete;
  bool Made() const { return m_made; }

 private:
  static UNICODE_STRING Of(std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), s.data()};
  }
  std::u16string m_link;
  bool m_made = false;
};

}  // namespace zv::test
