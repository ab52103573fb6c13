/*
 * Reads and writes the driver's settings in the registry. SetDriverServiceKey builds the path of
 * the Parameters key and must come first. A read or write then copies that path, opens the key,
 * makes its query or change and closes the key again, so no handle is kept between calls.
 */
#include "driver/driver_parameters.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/irql.h"
#include "platform/nt/registry.h"

namespace {

// Guards g_parametersKey; ParametersKey returns a copy, so the lock is not held during registry
// calls.
std::mutex g_lock;
std::u16string g_parametersKey;

std::u16string ParametersKey() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_parametersKey;
}

// Opens the Parameters key; nullptr when it cannot be had.
HANDLE OpenParametersKey(bool create) {
  // keyName points into this string, so it has to live until the key is opened.
  std::u16string path = ParametersKey();
  UNICODE_STRING keyName{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                         static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  const NTSTATUS status = create ? ZwCreateKey(&key, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               nullptr)
                                 : ZwOpenKey(&key, KEY_READ, &attributes);
  return NT_SUCCESS(status) ? key : nullptr;
}

}  // namespace

void SetDriverServiceKey(std::u16string_view registryPath) {
  while (!registryPath.empty() && registryPath.back() == u'\\') registryPath.remove_suffix(1);
  std::lock_guard<std::mutex> g(g_lock);
  g_parametersKey = std::u16string(registryPath) + u"\\Parameters";
}

ParameterRead ReadParameterDword(const WCHAR* name, ULONG& value) {
  PAGED_CODE();
  HANDLE key = OpenParametersKey(false);
  if (key == nullptr) return ParameterRead::Missing;

  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  // KEY_VALUE_PARTIAL_INFORMATION takes 16 bytes with its data at offset 12, so these 20 bytes
  // have room for 8 bytes of data.
  alignas(ULONG) UCHAR answer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(answer);
  ULONG length = 0;
  const NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof(answer), &length);
  ZwClose(key);
  // A value too large for the answer is there, but is no DWORD.
  if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) return ParameterRead::OtherType;
  if (!NT_SUCCESS(status)) return ParameterRead::Missing;
  // A REG_DWORD value of 5 to 8 bytes fits the answer and gets this far; the length test keeps it
  // from overrunning the 4 bytes of `value`.
  if (info->Type != REG_DWORD || info->DataLength > sizeof(ULONG)) return ParameterRead::OtherType;
  std::memcpy(&value, info->Data, info->DataLength);
  return ParameterRead::Read;
}

void ReadParameterString(const WCHAR* name, WCHAR* text, ULONG chars) {
  PAGED_CODE();
  HANDLE key = OpenParametersKey(false);
  if (key == nullptr) return;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ULONG length = 0;
  // Asks for the size only: a length of 22 gives 22 / 4 + 1 = 6 ULONGs, or 24 bytes. A length
  // still 0 skips the second query.
  ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &length);
  std::vector<ULONG> answer(length / sizeof(ULONG) + 1);  // ULONG storage keeps the record aligned
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(answer.data());
  const NTSTATUS status = length == 0 ? STATUS_OBJECT_NAME_NOT_FOUND
                                      : ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info,
                                                        static_cast<ULONG>(answer.size() * sizeof(ULONG)), &length);
  ZwClose(key);
  if (!NT_SUCCESS(status) || info->Type != REG_SZ) return;
  std::u16string_view value(reinterpret_cast<const WCHAR*>(info->Data), info->DataLength / sizeof(WCHAR));
  // Cuts at the first NUL; without one, find gives npos and the whole value stays.
  value = value.substr(0, value.find(u'\0'));
  // A value of three characters needs `chars` to be at least 4.
  if (value.size() + 1 > chars) return;
  std::memcpy(text, value.data(), value.size() * sizeof(WCHAR));
  text[value.size()] = u'\0';
}

void WriteParameterDword(const WCHAR* name, ULONG value) {
  PAGED_CODE();
  HANDLE key = OpenParametersKey(true);
  if (key == nullptr) return;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof value);
  ZwClose(key);
}
