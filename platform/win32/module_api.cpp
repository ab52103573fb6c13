/*
 * Serves strings and file paths for the program and for the resource files loaded into it. One
 * process-wide Modules record, guarded by a single mutex, holds the program's table and the loaded
 * libraries by handle value. LoadLibraryW parses a file and adds or finds its entry, LoadStringW
 * and GetModuleFileNameW read through the handle, and FreeLibrary erases the entry with its last
 * reference. Tables are const once stored: a reader takes a shared_ptr under the lock and then
 * uses the table without it.
 */
#include "platform/win32/module_api.h"

#include "platform/base/utf.h"
#include "platform/win32/whole_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace zv::win32 {

namespace {

// A translated string table is a few hundred kilobytes; anything far larger is not one of ours.
constexpr size_t kMaxResourceFileBytes = 16u << 20;

// Module handles are multiples of 64 KiB, as on Windows; the first one is the program's.
constexpr std::uintptr_t kHandleStep = 0x10000;

struct Library {
  std::shared_ptr<const ResourceTable> table;
  std::string path;
  // Device and inode together identify the file, so a second path or a hard link to it finds the
  // same entry; the path kept is the one from the first load.
  dev_t device = 0;
  ino_t inode = 0;
  unsigned references = 0;
};

struct Modules {
  std::mutex mutex;
  std::map<std::uintptr_t, Library> libraries;  // by handle value
  // Key 1 would be the program's own handle, 0x10000, so the first library gets 0x20000. The
  // counter only goes up, so a freed handle is not given to a later library and stale use of it is
  // noticed.
  std::uintptr_t nextKey = 2;
  // Starts as an empty table, so lookups before SetProgramResources find no string rather than a
  // null table.
  std::shared_ptr<const ResourceTable> program = std::make_shared<ResourceTable>();
  std::string programFileOverride;
};

Modules& TheModules() {
  static Modules* modules = new Modules;  // never destroyed: strings may be loaded during static destruction
  return *modules;
}

HMODULE ProgramHandle() { return reinterpret_cast<HMODULE>(kHandleStep); }

bool IsProgram(HMODULE module) { return module == nullptr || module == ProgramHandle(); }

std::uintptr_t KeyOf(HMODULE module) { return reinterpret_cast<std::uintptr_t>(module); }

// readlink adds no terminator and cuts a long path silently. A result that fills the buffer may
// therefore be cut, and the call is repeated with twice the room: 256, 512 and so on. A failure
// gives an empty string, which GetModuleFileNameW reports as ERROR_MOD_NOT_FOUND.
std::string ReadProgramLink() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// The resources of a module, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<const ResourceTable> TableOf(HMODULE module) {
  // Answered before the lock is taken: ProgramResources locks the same mutex, which is not
  // recursive.
  if (IsProgram(module)) return ProgramResources();
  Modules& m = TheModules();
  std::lock_guard lock(m.mutex);
  const auto it = m.libraries.find(KeyOf(module));
  if (it == m.libraries.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.table;
}

}  // namespace

bool SetProgramResources(std::string_view resourceText) {
  auto table = ParseResourceText(resourceText);
  if (!table) return false;
  auto shared = std::make_shared<const ResourceTable>(std::move(*table));
  Modules& m = TheModules();
  std::lock_guard lock(m.mutex);
  m.program = std::move(shared);
  return true;
}

std::shared_ptr<const ResourceTable> ProgramResources() {
  Modules& m = TheModules();
  std::lock_guard lock(m.mutex);
  return m.program;
}

std::string ProgramFilePath() {
  {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    if (!m.programFileOverride.empty()) return m.programFileOverride;
  }
  return ReadProgramLink();
}

void OverrideProgramFile(std::string posixPath) {
  Modules& m = TheModules();
  std::lock_guard lock(m.mutex);
  m.programFileOverride = std::move(posixPath);
}

}  // namespace zv::win32

using namespace zv::win32;

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WholeFile file;
  const DWORD error = ReadWholeFile(fileName, kMaxResourceFileBytes, &file);
  if (error != ERROR_SUCCESS) {
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    SetLastError(missing ? ERROR_MOD_NOT_FOUND : error == ERROR_FILE_TOO_LARGE ? ERROR_BAD_EXE_FORMAT : error);
    return nullptr;
  }
  // Reading and parsing happen before the lock, so other threads can go on loading strings
  // meanwhile. When the file turns out to be loaded already, this new table is dropped and the
  // first one stays in use.
  auto table = ParseResourceText(file.bytes);
  if (!table) {
    SetLastError(ERROR_BAD_EXE_FORMAT);  // refused whole: a pack is never half loaded
    return nullptr;
  }

  Modules& m = TheModules();
  std::lock_guard lock(m.mutex);
  for (auto& [key, library] : m.libraries) {
    if (library.device == file.device && library.inode == file.inode) {
      ++library.references;
      return reinterpret_cast<HMODULE>(key);
    }
  }
  const std::uintptr_t key = m.nextKey++ * kHandleStep;
  Library& library = m.libraries[key];
  library.table = std::make_shared<const ResourceTable>(std::move(*table));
  library.path = std::move(file.path);
  library.device = file.device;
  library.inode = file.inode;
  library.references = 1;
  return reinterpret_cast<HMODULE>(key);
}

BOOL FreeLibrary(HMODULE module) {
  // The program is not counted and cannot be unloaded. A null handle does not mean the program
  // here: it matches no entry and fails with ERROR_INVALID_HANDLE.
  if (module == ProgramHandle()) return TRUE;
  std::shared_ptr<const ResourceTable> doomed;  // released outside the lock
  Modules& m = TheModules();
  // Declared after doomed and so destroyed before it: the mutex is free by the time the table
  // goes.
  std::lock_guard lock(m.mutex);
  const auto it = m.libraries.find(KeyOf(module));
  if (it == m.libraries.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second.references == 0) {
    doomed = std::move(it->second.table);
    m.libraries.erase(it);
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return ProgramHandle();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::string path;
  if (IsProgram(module)) {
    path = ProgramFilePath();
  } else {
    Modules& m = TheModules();
    std::lock_guard lock(m.mutex);
    const auto it = m.libraries.find(KeyOf(module));
    if (it != m.libraries.end()) path = it->second.path;
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::u16string text = zv::Utf8ToUtf16(path);
  // The terminator needs room too. With size 10, a path of 9 characters fits and returns 9, while
  // one of 10 is cut to 9 and returns 10.
  if (text.size() < size) {
    std::copy(text.begin(), text.end(), fileName);
    fileName[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  std::copy_n(text.begin(), size - 1, fileName);
  fileName[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Done before any lookup, so a bad handle or a missing string leaves "" behind. With bufferMax 0
  // nothing is written on failure, and the caller's pointer keeps its old value.
  if (bufferMax > 0) buffer[0] = 0;
  const auto table = TableOf(instance);
  if (!table) return 0;
  // Checked before the cast, which would otherwise turn id 0x10001 into 1 and find the wrong
  // string.
  const auto it = id <= 0xFFFF ? table->strings.find(static_cast<std::uint16_t>(id)) : table->strings.end();
  if (it == table->strings.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::u16string& text = it->second;
  if (bufferMax == 0) {
    // The table lives as long as its module; the module's own reference keeps it after this one goes.
    const WCHAR* data = text.data();
    // In this mode the buffer is really the address of the caller's pointer variable; memcpy
    // stores the pointer without an aliasing or alignment problem.
    std::memcpy(buffer, &data, sizeof(data));
    return static_cast<int>(text.size());
  }
  // "Hello" with bufferMax 4 becomes "Hel" and returns 3; the cut sets no error. A bufferMax of 1
  // leaves room for the terminator only and returns 0.
  const size_t count = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = 0;
  return static_cast<int>(count);
}
