// The control device's side of the control requests: the cache manager's share and the rest of the driver
// (trace channel, time base, change journal, keep list, volume table, unmanaged memory).
#pragma once

#include "driver/cache_manager_handlers.h"
#include "platform/nt/process_query.h"

class CChangeJournal;
class CProcessKeepList;
class CVolumeInfo;
class UnMemChecker;

class CCtrlHandlers final : public CacheManagerHandlers {
 public:
  // `controlDevice`: where measurements run their work items.
  CCtrlHandlers(CDataCache& cache, CChangeJournal& journal, CProcessKeepList& keepList, CVolumeInfo& volumes,
                UnMemChecker* unmanagedMemory, PDEVICE_OBJECT controlDevice);

  void TraceText(ULONG level, std::string_view text, std::u16string_view wideTail) override;
  LONGLONG Uptime() override;
  NTSTATUS CollectJournal(zv::DioJornal& reply) override;
  void SetTraceLevel(ULONG level) override;
  void SetKeepTimeout(ULONG fiveSecondUnits) override;
  void ToggleVolume(zv::VolumeId id) override;
  void FillVolumeList(zv::DioVolumeList& list) override;
  NTSTATUS GetVolumeInformation(zv::VolumeId id, zv::DioVolumeInfo& reply) override;
  void SetFillLevel(zv::VolumeId id, ULONG fillLevel) override;
  zv::MeasureReply MeasureCommand(zv::VolumeId id, ULONG command, ULONG durationMs) override;
  bool NativeToDosPath(std::u16string_view nativePath, WCHAR (&dosPath)[zv::DIO_PATH_CHARS]) override;
  bool QueryUnmanagedMemory(zv::DioUnmanagedMemory& reply) override;
  zv::ProcessImageResult QueryProcessImage(ULONG processId, WCHAR (&nativeName)[zv::DIO_PATH_CHARS],
                                           NTSTATUS& queryStatus) override;
  void PreloadFile(std::u16string_view ntName, const zv::CallerIdentity& caller) override;

 private:
  CDataCache& m_cache;
  CChangeJournal& m_journal;
  CProcessKeepList& m_keepList;
  CVolumeInfo& m_volumes;
  UnMemChecker* m_unmanagedMemory;
  PDEVICE_OBJECT m_controlDevice;
  decltype(&ZwQueryInformationProcess) m_queryProcess = nullptr;  // bound by name: older systems lack it
};
