// The driver's settings: values under the "\Parameters" sub-key of its service key, each read when the part of the
// driver that uses it needs it. Start-up names the service key once.
#pragma once

#include <string_view>

#include "platform/nt/kernel_types.h"

// Keeps a copy of the service key's path, without a trailing backslash.
void SetDriverServiceKey(std::u16string_view registryPath);

enum class ParameterRead { Read, Missing, OtherType };

// Leaves `value` as it is when the key or the value is missing (Missing), when the value is not a REG_DWORD, or
// when it holds more than the 4 bytes of `value` (OtherType). Passive level.
ParameterRead ReadParameterDword(const WCHAR* name, ULONG& value);
// Copies a REG_SZ value into `text` with its NUL. Leaves `text` as it is when the key or the value is missing,
// when the value is not a REG_SZ, or when it does not fit `chars` units with the NUL. Passive level.
void ReadParameterString(const WCHAR* name, WCHAR* text, ULONG chars);
// Stores a REG_DWORD value, creating the key when it is missing; the outcome is not reported. Passive level.
void WriteParameterDword(const WCHAR* name, ULONG value);
