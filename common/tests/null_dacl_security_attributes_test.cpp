/*
 * Checks the security attributes that carry a null DACL, first as a structure and then by their
 * effect on named events. The effect is read from the permission bits of the files that stand for
 * the events under /dev/shm.
 */
#include "common/null_dacl_security_attributes.h"

#include "common/handle_holder.h"
#include "platform/win32/object_name.h"
#include "platform/win32/sync_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

mode_t ModeOf(const char16_t* name) {
  DWORD error = 0;
  struct stat st {};
  stat(("/dev/shm/" + zv::win32::ParseObjectName(name, &error)->file).c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(NullDaclSecurityAttributes, DescribeANullDacl) {
  zv::NullDaclSecurityAttributes attributes;
  const SECURITY_ATTRIBUTES* sa = attributes.Get();
  EXPECT_EQ(sa->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(sa->bInheritHandle, FALSE);
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(sa->lpSecurityDescriptor);
  EXPECT_EQ(descriptor->Revision, SECURITY_DESCRIPTOR_REVISION);
  // The mask tests two bits at once: the DACL must be marked present and must not be marked
  // defaulted. On Windows a DACL that is present but null grants access to everyone.
  EXPECT_EQ(descriptor->Control & (SE_DACL_PRESENT | SE_DACL_DEFAULTED), SE_DACL_PRESENT);
  EXPECT_EQ(descriptor->Dacl, nullptr);
}

TEST(NullDaclSecurityAttributes, OpenToAllOnlyForTheObjectsEveryUserWrites) {
  zvtest::PrivateRoot root;
  zv::NullDaclSecurityAttributes attributes;
  zv::HandleHolder everyones, services;
  everyones.Set(CreateEventW(attributes.Get(), TRUE, FALSE, u"Global\\ZenvaroNonIdleEvent"));
  services.Set(CreateEventW(attributes.Get(), FALSE, FALSE, u"Global\\ZenvaroControlChanel_start"));
  ASSERT_TRUE(everyones && services);
  EXPECT_EQ(ModeOf(u"Global\\ZenvaroNonIdleEvent"), 0666u);
  // Both events get the same attributes, so a null DACL alone does not open an object to others.
  // Only the bits for others are tested here; those of the group are left free.
  EXPECT_EQ(ModeOf(u"Global\\ZenvaroControlChanel_start") & 0007, 0u);
}
