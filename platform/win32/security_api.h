// Security descriptors and attributes, as far as the programs use them: a descriptor is either the default
// (owner only) or carries a present NULL DACL, which asks for an object that other users may open. Access
// lists themselves are not modelled.
//
// What a NULL DACL grants on Linux depends on the object (see object_access.h): the few objects that the
// programs of every user must write become open to all local users; every other object stays with its
// creator and the configured admin group.
#pragma once

#include "platform/base/win_types.h"

struct ACL;

constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PVOID Owner;
  PVOID Group;
  ACL* Sacl;
  ACL* Dacl;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* descriptor, BOOL daclPresent, ACL* dacl, BOOL daclDefaulted);
