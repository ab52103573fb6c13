/*
 * Turns a folder of numbered sub-folders into a list of memory ranges, accepting the map only as a
 * whole. The reader collects the sub-folder numbers, checks that they form an unbroken run, parses
 * the three small files of each, and tests the ranges for overlap. Results gather in a local
 * vector, so a failure leaves the caller's vector empty. The process-wide folder name, guarded by
 * a mutex, is separate: callers fetch it and pass it in.
 */
#include "platform/nt/firmware_memory_map.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace zvnt {
namespace {

std::mutex g_folderLock;
std::string g_folder = "/sys/firmware/memmap";

struct TypeName {
  const char* name;
  ULONG type;
};
constexpr TypeName kTypeNames[] = {
    {"System RAM", 1},        {"Reserved", 2},           {"ACPI Tables", 3},
    {"ACPI Non-volatile Storage", 4}, {"Unusable memory", 5}, {"Persistent Memory", 7},
    {"Persistent Memory (legacy)", 12}, {"Soft Reserved", 0xEFFFFFFF},
};

// Takes the whole file and strips one final newline. An empty file still succeeds, with an empty
// string; further lines stay in the text, where they fail the hex check or match no type name.
bool ReadLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  line = all.str();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return !in.bad();
}

bool ReadHex(const std::string& path, ULONGLONG& value) {
  std::string text;
  // 3 to 18 characters means "0x" plus 1 to 16 digits, so the value fits 64 bits and a bare "0x"
  // fails.
  if (!ReadLine(path, text) || text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return false;
  }
  // strtoull alone would accept a sign or leading blanks and stop quietly at the first bad
  // character.
  if (!std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  errno = 0;
  value = std::strtoull(text.c_str() + 2, nullptr, 16);
  return errno == 0;
}

ULONG TypeOf(const std::string& name) {
  for (const TypeName& t : kTypeNames) {
    if (name == t.name) return t.type;
  }
  return FIRMWARE_MEMORY_RESERVED;
}

bool IsNumber(const char* name) {
  // Refusing leading zeros keeps "1" and "01" from both counting as entry 1, and lets the path be
  // rebuilt from the number.
  if (*name == '\0' || (name[0] == '0' && name[1] != '\0')) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

NTSTATUS ReadFirmwareMemoryMap(const std::string& folder, std::vector<FirmwareMemoryEntry>& entries) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_DATA_ERROR;
  std::vector<unsigned long> numbers;
  bool stray = false;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!IsNumber(e->d_name) || name.size() > 6) {
      stray = true;
      break;
    }
    numbers.push_back(std::strtoul(e->d_name, nullptr, 10));
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  // The numbers are distinct, so the largest equals the count minus one only without gaps: 0, 1, 3
  // gives 3 against 2 and fails.
  if (stray || numbers.empty() || numbers.back() != numbers.size() - 1) return STATUS_DATA_ERROR;

  std::vector<FirmwareMemoryEntry> read;
  for (unsigned long n = 0; n < numbers.size(); ++n) {
    const std::string entry = folder + "/" + std::to_string(n) + "/";
    ULONGLONG start = 0;
    ULONGLONG end = 0;
    std::string type;
    if (!ReadHex(entry + "start", start) || !ReadHex(entry + "end", end) || !ReadLine(entry + "type", type)) {
      return STATUS_DATA_ERROR;
    }
    // A range covering all 64 bits would make the length below wrap to 0.
    if (end < start || end - start == ~ULONGLONG(0)) return STATUS_DATA_ERROR;
    read.push_back({start, end - start + 1, TypeOf(type)});
  }
  std::vector<FirmwareMemoryEntry> sorted = read;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.Base < b.Base; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    // Subtracting the bases cannot wrap, while base plus length could at the top of the address
    // space. A range at 0 of length 0x1000 followed by one at 0x800 fails; one at 0x1000 passes.
    if (sorted[i].Base - sorted[i - 1].Base < sorted[i - 1].Length) return STATUS_DATA_ERROR;
  }
  entries = std::move(read);
  return STATUS_SUCCESS;
}

std::string FirmwareMemoryMapFolder() {
  std::lock_guard<std::mutex> g(g_folderLock);
  return g_folder;
}

ScopedFirmwareMemoryMapFolder::ScopedFirmwareMemoryMapFolder(std::string folder) {
  std::lock_guard<std::mutex> g(g_folderLock);
  // The previous name is kept for the destructor, so nested scopes must end in reverse order.
  m_previous = std::exchange(g_folder, std::move(folder));
}

ScopedFirmwareMemoryMapFolder::~ScopedFirmwareMemoryMapFolder() {
  std::lock_guard<std::mutex> g(g_folderLock);
  g_folder = std::move(m_previous);
}

}  // namespace zvnt
