#include "driver/driver_parameters.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/nt/irql.h"
#include "platform/nt/registry.h"

namespace {

std::mutex g_lock;
std::u16string g_parametersKey;

std::u16string ParametersKey() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_parametersKey;
}

}  // namespace

void SetDriverServiceKey(std::u16string_view registryPath) {
  while (!registryPath.empty() && registryPath.back() == u'\\') registryPath.remove_suffix(1);
  std::lock_guard<std::mutex> g(g_lock);
  g_parametersKey = std::u16string(registryPath) + u"\\Parameters";
}

void ReadParameterDword(const WCHAR* name, ULONG& value) {
  PAGED_CODE();
  std::u16string path = ParametersKey();
  UNICODE_STRING keyName{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                         static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return;

  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  alignas(ULONG) UCHAR answer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(answer);
  ULONG length = 0;
  const NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof(answer), &length);
  ZwClose(key);
  if (NT_SUCCESS(status) && info->Type == REG_DWORD && info->DataLength <= sizeof(ULONG)) {
    std::memcpy(&value, info->Data, info->DataLength);
  }
}
