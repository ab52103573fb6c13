/*
 * Carries control requests to the parts of the driver that answer them: the trace channel, the
 * time base, the journal, the keep list, the volume table and the cache manager. The handlers keep
 * no state between requests; they hold plain references and pointers to their peers, which must
 * outlive them. Where one call is not enough the work is done here: trace texts are cut and
 * terminated, switching a volume also posts the load or release of its cache, and a process's
 * image name is asked for through a routine looked up at construction.
 */
#include "driver/ctrl_handlers.h"

#include <algorithm>

#include "driver/change_journal.h"
#include "driver/edriver.h"
#include "driver/file_preload.h"
#include "driver/keep_list.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "driver/unmanaged_memory.h"
#include "driver/volume_info.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/system_routines.h"

CCtrlHandlers::CCtrlHandlers(CDataCache& cache, CChangeJournal& journal, CProcessKeepList& keepList,
                             CVolumeInfo& volumes, UnMemChecker* unmanagedMemory, PDEVICE_OBJECT controlDevice)
    : CacheManagerHandlers(cache),
      m_cache(cache),
      m_journal(journal),
      m_keepList(keepList),
      m_volumes(volumes),
      m_unmanagedMemory(unmanagedMemory),
      m_controlDevice(controlDevice) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"ZwQueryInformationProcess");
  // Stays nullptr where the system does not export the routine; QueryProcessImage then answers
  // NoQueryRoutine instead of calling through it.
  m_queryProcess = reinterpret_cast<decltype(m_queryProcess)>(MmGetSystemRoutineAddress(&name));
}

// The views carry no terminator, which %s and %ws need, so both texts are copied to the stack. A
// text that is too long is cut, with the last element kept for the terminator.
void CCtrlHandlers::TraceText(ULONG level, std::string_view text, std::u16string_view wideTail) {
  char narrow[TRACE_BUFFER_SIZE];
  const size_t textLength = std::min(text.size(), sizeof(narrow) - 1);
  std::copy_n(text.begin(), textLength, narrow);
  narrow[textLength] = '\0';
  WCHAR wide[zv::DIO_PATH_CHARS];
  const size_t wideLength = std::min(wideTail.size(), size_t{zv::DIO_PATH_CHARS - 1});
  std::copy_n(wideTail.begin(), wideLength, wide);
  wide[wideLength] = u'\0';
  etrace.Write(level, "%s%ws\n", narrow, wide);
}

LONGLONG CCtrlHandlers::Uptime() { return TimeBaseNow(); }

NTSTATUS CCtrlHandlers::CollectJournal(zv::DioJornal& reply) { return m_journal.GetData(reply); }

void CCtrlHandlers::SetTraceLevel(ULONG level) { etrace.SetLevel(level); }

void CCtrlHandlers::SetKeepTimeout(ULONG fiveSecondUnits) { m_keepList.SetTimeout(fiveSecondUnits); }

void CCtrlHandlers::ToggleVolume(zv::VolumeId id) {
  PDEVICE_OBJECT volume = nullptr;
  const VolumeToggle toggled = m_volumes.ToggleDisabled(id, &volume);
  // Without a volume there is no cache to load or release, and no reference to give up below.
  if (volume == nullptr) return;
  if (toggled == VolumeToggle::Enabled) {
    m_cache.PostMount(volume, MountMode::Remount);
  } else if (toggled == VolumeToggle::Disabled) {
    m_cache.PostUnmount(volume, false, true);
  }
  // Gives up the reference that came with the pointer. A posted message holds one of its own, so
  // the worker can still use the volume.
  ObDereferenceObject(volume);
}

void CCtrlHandlers::FillVolumeList(zv::DioVolumeList& list) { m_volumes.FillVolumeList(list); }

NTSTATUS CCtrlHandlers::GetVolumeInformation(zv::VolumeId id, zv::DioVolumeInfo& reply) {
  return m_volumes.GetVolumeInformation(id, reply);
}

void CCtrlHandlers::SetFillLevel(zv::VolumeId id, ULONG fillLevel) { m_volumes.SetFillLevel(id, fillLevel); }

zv::MeasureReply CCtrlHandlers::MeasureCommand(zv::VolumeId id, ULONG command, ULONG durationMs) {
  return m_volumes.MeasureCommand(id, command, durationMs, m_controlDevice);
}

bool CCtrlHandlers::NativeToDosPath(std::u16string_view nativePath, WCHAR (&dosPath)[zv::DIO_PATH_CHARS]) {
  return m_volumes.NativeToDosPath(nativePath, dosPath);
}

bool CCtrlHandlers::QueryUnmanagedMemory(zv::DioUnmanagedMemory& reply) {
  return UnMemChecker::Query(m_unmanagedMemory, reply);
}

// Fills nativeName only for Named, and queryStatus only once the query itself has run; the earlier
// refusals leave both untouched. The version test joins the two numbers: 5.0 gives 500 and is
// refused, 5.1 gives 501 and passes.
zv::ProcessImageResult CCtrlHandlers::QueryProcessImage(ULONG processId, WCHAR (&nativeName)[zv::DIO_PATH_CHARS],
                                                        NTSTATUS& queryStatus) {
  // Image names can be asked for from version 5.1 on.
  if (g_Driver != nullptr && g_Driver->MajorVersion() * 100 + g_Driver->MinorVersion() < 501)
    return zv::ProcessImageResult::OldSystem;
  if (m_queryProcess == nullptr) return zv::ProcessImageResult::NoQueryRoutine;
  PEPROCESS process = nullptr;
  if (!NT_SUCCESS(PsLookupProcessByProcessId(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(processId)), &process)))
    return zv::ProcessImageResult::NoProcess;

  zv::ProcessImageResult result = zv::ProcessImageResult::OpenFailed;
  HANDLE handle = nullptr;
  // Opened as the caller, so that nobody learns about a process the system hides from them.
  if (NT_SUCCESS(ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, PROCESS_QUERY_LIMITED_INFORMATION,
                                       *PsProcessType, UserMode, &handle))) {
    // Room for the longest name the reply holds; a longer one fails the query.
    struct {
      // The query writes the counted string first and its characters behind it, so both must lie
      // in one buffer.
      UNICODE_STRING Name;
      WCHAR Text[zv::DIO_PATH_CHARS];
    } answer{};
    ULONG returned = 0;
    queryStatus = m_queryProcess(handle, ProcessImageFileName, &answer, sizeof answer, &returned);
    if (NT_SUCCESS(queryStatus)) {
      // Length counts bytes: 20 bytes are 10 characters. The cap leaves room for the terminator
      // written below.
      const std::size_t chars = std::min<std::size_t>(answer.Name.Length / sizeof(WCHAR), zv::DIO_PATH_CHARS - 1);
      std::copy_n(answer.Name.Buffer, chars, nativeName);
      nativeName[chars] = u'\0';
      result = zv::ProcessImageResult::Named;
    } else {
      result = zv::ProcessImageResult::QueryFailed;
    }
    ZwClose(handle);
  }
  // Every path after a successful lookup has to come through here, or the process object would
  // never be freed.
  ObDereferenceObject(process);
  return result;
}

void CCtrlHandlers::PreloadFile(std::u16string_view ntName, const zv::CallerIdentity& caller) {
  PreloadFileOnce(ntName, caller);
}
