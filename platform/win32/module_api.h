// Modules on POSIX. A program's own module holds the resources it compiles in (its English strings and its
// version), handed over once at start-up with SetProgramResources. LoadLibraryW loads a resource library of
// a language pack: a file in our resource text format (resource_text.h); no code is ever loaded. Loading the
// same file again returns the same handle and counts a reference; FreeLibrary drops one.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/resource_text.h"

#include <memory>
#include <string>
#include <string_view>

HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// Only the program itself (a null name) has a handle without loading.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The module's absolute path; the program's is its executable. A path that does not fit is cut to size - 1
// characters and terminated, and the call returns size with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Copies string `id` of the module (null: the program) with at most bufferMax - 1 characters and a
// terminator, and returns the characters copied; 0 for a missing string (the buffer then holds ""). With
// bufferMax 0 the buffer receives a read-only pointer to the unterminated text, valid while the module
// stays loaded, and the call returns its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

namespace zv::win32 {

// Replaces the program's own resources; false, keeping the previous ones, for text the format refuses.
// Called once at start-up, before any string is loaded: pointers into the previous resources die with them.
bool SetProgramResources(std::string_view resourceText);
// The program's own resources as they are now; never null.
std::shared_ptr<const ResourceTable> ProgramResources();

// The program's executable as a POSIX path. Tests stand another file in for it; an empty path restores
// the real one.
std::string ProgramFilePath();
void OverrideProgramFile(std::string posixPath);

}  // namespace zv::win32
