/*
 * Resolves routine names to addresses from a fixed table and reports a fixed system version. A
 * lookup first checks a list of hidden names, which each scoped object extends for its lifetime,
 * and only then scans the table. That list is shared by all threads under one mutex, while the
 * constant table needs no lock.
 */
#include "platform/nt/system_routines.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/nt/create_file.h"
#include "platform/nt/device_object.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/process_query.h"
#include "platform/nt/x86_bios.h"

namespace {

struct Routine {
  std::u16string_view Name;
  PVOID Address;
};

template <class F>
PVOID AddressOf(F* routine) {
  return reinterpret_cast<PVOID>(routine);
}

// What the model implements of the routines drivers bind by name.
const Routine kRoutines[] = {
    {u"IoCreateFileSpecifyDeviceObjectHint", AddressOf(&IoCreateFileSpecifyDeviceObjectHint)},
    {u"IoGetDiskDeviceObject", AddressOf(&IoGetDiskDeviceObject)},
    {u"IoGetDeviceAttachmentBaseRef", AddressOf(&IoGetDeviceAttachmentBaseRef)},
    {u"IoAttachDeviceToDeviceStackSafe", AddressOf(&IoAttachDeviceToDeviceStackSafe)},
    {u"IoEnumerateDeviceObjectList", AddressOf(&IoEnumerateDeviceObjectList)},
    {u"RtlVolumeDeviceToDosName", AddressOf(&RtlVolumeDeviceToDosName)},
    {u"ZwQueryInformationProcess", AddressOf(&ZwQueryInformationProcess)},
    {u"x86BiosCall", AddressOf(&x86BiosCall)},
    {u"x86BiosAllocateBuffer", AddressOf(&x86BiosAllocateBuffer)},
    {u"x86BiosFreeBuffer", AddressOf(&x86BiosFreeBuffer)},
    {u"x86BiosReadMemory", AddressOf(&x86BiosReadMemory)},
    {u"x86BiosWriteMemory", AddressOf(&x86BiosWriteMemory)},
};

std::mutex g_lock;
// One entry per living scoped object: a name hidden twice is listed twice and stays hidden until
// both objects are gone.
std::vector<std::u16string> g_hidden;

bool IsHidden(std::u16string_view name) {
  std::lock_guard<std::mutex> g(g_lock);
  return std::find(g_hidden.begin(), g_hidden.end(), name) != g_hidden.end();
}

}  // namespace

PVOID MmGetSystemRoutineAddress(PUNICODE_STRING name) {
  if (name == nullptr || name->Buffer == nullptr) return nullptr;
  // Length counts bytes, so 22 bytes give the 11 characters of x86BiosCall; no terminator is
  // needed, and the comparison below is exact, including case.
  const std::u16string_view wanted(name->Buffer, name->Length / sizeof(WCHAR));
  if (IsHidden(wanted)) return nullptr;
  for (const Routine& routine : kRoutines) {
    if (routine.Name == wanted) return routine.Address;
  }
  return nullptr;
}

// A caller may pass null for a number it does not want; the service pack string is left untouched.
BOOLEAN PsGetVersion(PULONG majorVersion, PULONG minorVersion, PULONG buildNumber, PUNICODE_STRING) {
  if (majorVersion != nullptr) *majorVersion = 6;
  if (minorVersion != nullptr) *minorVersion = 1;
  if (buildNumber != nullptr) *buildNumber = 7601;
  return FALSE;  // a free build
}

namespace zvnt {

ScopedHiddenSystemRoutine::ScopedHiddenSystemRoutine(std::u16string name) : m_name(std::move(name)) {
  std::lock_guard<std::mutex> g(g_lock);
  g_hidden.push_back(m_name);
}

ScopedHiddenSystemRoutine::~ScopedHiddenSystemRoutine() {
  std::lock_guard<std::mutex> g(g_lock);
  // Removes a single entry, the constructor having added one for this object, so another object
  // hiding the same name keeps its own.
  g_hidden.erase(std::find(g_hidden.begin(), g_hidden.end(), m_name));
}

}  // namespace zvnt
