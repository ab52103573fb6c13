#include "speedcheck/launch/host_launch_machine.h"

#include "common/driver_requests.h"
#include "platform/base/utf.h"
#include "platform/host/process_image.h"
#include "platform/host/volume_map.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/launched_process.h"
#include "platform/win32/memory_api.h"
#include "platform/win32/memory_status.h"
#include "platform/win32/module_api.h"
#include "platform/win32/path_resolve.h"
#include "platform/win32/pdh_api.h"
#include "platform/win32/process_windows.h"
#include "platform/win32/registry_hive_files.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/system_file_cache.h"

#include <csignal>
#include <cstring>
#include <filesystem>

namespace zv::measure {

namespace {

constexpr DWORD kAllocators = 4;
// ramgulp frees its memory and ends as soon as it sees the exit event; one that does not is killed.
constexpr DWORD kAllocatorEndMs = 10000;
constexpr DWORD kDisplayPollMs = 20;

std::u16string PerfName(DWORD index, const char16_t* english) {
  WCHAR name[256] = {};
  DWORD size = 256;
  if (PdhLookupPerfNameByIndexW(nullptr, index, name, &size) != 0 || name[0] == 0) return english;
  return name;
}

LONG CounterValue(PdhCounter* counter, LONG unreadable) {
  PDH_FMT_COUNTERVALUE value{};
  if (!counter || PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, nullptr, &value) != 0) return unreadable;
  return value.longValue;
}

}  // namespace

// The display's view of the application's windows, when there is a display.
class HostLaunchedApplication::Display {
 public:
  std::unique_ptr<win32::ProcessWindows> windows = win32::ProcessWindows::Connect();
};

HostLaunchedApplication::HostLaunchedApplication(std::unique_ptr<win32::LaunchedProcess> process)
    : m_process(std::move(process)), m_display(std::make_unique<Display>()) {}

HostLaunchedApplication::~HostLaunchedApplication() = default;

bool HostLaunchedApplication::WaitForEnd(DWORD ms) { return m_process->WaitForEnd(ms); }

ULONGLONG HostLaunchedApplication::ReadOperations() {
  if (const auto activity = m_process->Activity()) m_reads = activity->ReadOperations;
  return m_reads;
}

bool HostLaunchedApplication::WaitForInputIdle(DWORD ms) {
  if (win32::ProcessWindows* windows = m_display->windows.get()) {
    for (DWORD waited = 0;; waited += kDisplayPollMs) {
      if (windows->HasMappedWindow(m_process->Id())) return true;
      if (waited >= ms || m_process->WaitForEnd(kDisplayPollMs)) return false;
    }
  }
  const auto before = m_process->Activity();
  if (!before || m_process->WaitForEnd(ms)) return false;
  const auto after = m_process->Activity();
  return after && before->Asleep && after->Asleep && after->CpuTicks == before->CpuTicks &&
         after->ReadOperations == before->ReadOperations;
}

void HostLaunchedApplication::CloseWindows() {
  if (m_display->windows && m_display->windows->AskToClose(m_process->Id()) > 0) return;
  m_process->Signal(SIGTERM);
}

void HostLaunchedApplication::Terminate() { m_process->Signal(SIGKILL); }

HostLaunchMachine::HostLaunchMachine(std::string allocatorProgram)
    : m_allocatorProgram(std::move(allocatorProgram)) {}

HostLaunchMachine::~HostLaunchMachine() {
  EndPressure();
  if (m_query) PdhCloseQuery(m_query);
}

void HostLaunchMachine::OpenCounters() {
  if (PdhOpenQueryW(nullptr, 0, &m_query) != 0) {
    m_query = nullptr;
    return;
  }
  const std::u16string disk = u"\\" + PerfName(PDH_INDEX_PHYSICAL_DISK, u"PhysicalDisk") + u"(_Total)\\" +
                              PerfName(PDH_INDEX_DISK_TIME, u"% Disk Time");
  const std::u16string idle = u"\\" + PerfName(PDH_INDEX_PROCESSOR, u"Processor") + u"(_Total)\\" +
                              PerfName(PDH_INDEX_IDLE_TIME, u"% Idle Time");
  if (PdhAddCounterW(m_query, disk.c_str(), 0, &m_diskTime) != 0) m_diskTime = nullptr;
  if (PdhAddCounterW(m_query, idle.c_str(), 0, &m_idleTime) != 0) m_idleTime = nullptr;
}

void HostLaunchMachine::CollectCounters() {
  if (m_query) PdhCollectQueryData(m_query);
}

LONG HostLaunchMachine::DiskTime() { return CounterValue(m_diskTime, 0); }

LONG HostLaunchMachine::IdleTime() { return CounterValue(m_idleTime, 100); }

bool HostLaunchMachine::EmptyFileCache() { return win32::EmptySystemFileCache(); }

void HostLaunchMachine::BeginPressure() {
  EndPressure();
  m_exitEvent = CreateEventW(nullptr, TRUE, FALSE, u"ram_gulper_exit");
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, u"ram_gulper_start");
  for (DWORD i = 0; i < kAllocators; ++i) {
    int error = 0;
    if (auto allocator = win32::LaunchedProcess::Start({m_allocatorProgram}, &error)) {
      m_allocators.push_back(std::move(allocator));
    }
  }
  if (start) {
    SetEvent(start);
    CloseHandle(start);
  }
}

ULONGLONG HostLaunchMachine::AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

void* HostLaunchMachine::CommitBlock(SIZE_T size) {
  void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  // Untouched pages are only promised; writing them takes them.
  if (block) std::memset(block, 0, size);
  return block;
}

void HostLaunchMachine::ReleaseBlock(void* block) { VirtualFree(block, 0, MEM_RELEASE); }

void HostLaunchMachine::EndPressure() {
  if (m_exitEvent) SetEvent(m_exitEvent);
  for (auto& allocator : m_allocators) allocator->WaitForEnd(kAllocatorEndMs);
  m_allocators.clear();
  if (m_exitEvent) CloseHandle(m_exitEvent);
  m_exitEvent = nullptr;
}

std::vector<std::u16string> HostLaunchMachine::RegistryFiles() {
  std::vector<std::u16string> files;
  const std::optional<VolumeMap> map = VolumeMap::Load();
  if (!map) return files;
  for (const auto kind : {win32::RegistryHiveKind::LocalMachine, win32::RegistryHiveKind::CurrentUser}) {
    if (auto drivePath = DrivePathName(*map, win32::RegistryHivePath(kind))) files.push_back(std::move(*drivePath));
  }
  return files;
}

void HostLaunchMachine::PreloadFile(const std::u16string& drivePath) {
  PreloadFileRequest request;
  drivePath.copy(request.InRecord.Path, DIO_PATH_CHARS - 1);
  request.TrySet(DIO_NT_PRELOAD_FILE);
}

ULONG HostLaunchMachine::DiscardJournal() {
  auto request = std::make_unique<JornalRequest>();
  if (!request->TryQuery(DIO_NT_GET_JORNAL)) return 0;
  ULONG count = 0;
  std::memcpy(&count, &request->OutRecord.Count, sizeof count);
  return count;
}

std::unique_ptr<LaunchedApplication> HostLaunchMachine::StartApplication(const std::u16string& path, DWORD* error) {
  const std::optional<std::string> program = win32::ResolvePath(path, error);
  if (!program) return nullptr;
  int startError = 0;
  auto process = win32::LaunchedProcess::Start({*program}, &startError);
  if (!process) {
    *error = startError == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return std::make_unique<HostLaunchedApplication>(std::move(process));
}

std::string AllocatorBesideProgram() {
  WCHAR self[4096] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
  return (std::filesystem::path(Utf16ToUtf8(std::u16string_view(self, length))).parent_path() / "ramgulp").string();
}

}  // namespace zv::measure
