/*
 * Answers the window's questions about the machine through driver requests and Win32 calls,
 * turning each failed query into an empty optional so that callers can tell "unknown" from a real
 * zero.
 */
#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "controlpanel/main_dlg_ports.h"
#include "platform/win32/input_api.h"
#include "platform/win32/sync_api.h"

namespace zv {
namespace {

class HostMainDlgSystem final : public MainDlgSystem {
 public:
  // The handle is borrowed: it is not closed here, so it has to stay open as long as this object
  // is used. Null is allowed.
  explicit HostMainDlgSystem(HANDLE singleInstance) : m_singleInstance(singleInstance) {}

  bool LinkToDriver() override { return CDriverLink().TryLinkToDriver(); }

  std::optional<ULONG> DriverVersion() override {
    VersionRequest request;
    if (!request.TryQuery(DIO_NT_GET_VERSION)) return std::nullopt;
    const ULONG version = request.OutRecord;  // a copy: the reply's record is packed
    return version;
  }

  std::optional<ULONG> CacheFileMask() override {
    VolumeListRequest request;
    if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return std::nullopt;
    const ULONG mask = request.OutRecord.CacheFileMask;  // a copy: the record is packed
    return mask;
  }

  std::optional<DWORD> LastInputTick() override {
    // GetLastInputInfo requires the structure's size to be filled in before the call.
    LASTINPUTINFO info{sizeof info, 0};
    if (!GetLastInputInfo(&info)) return std::nullopt;
    return info.dwTime;
  }

  bool InstanceSignalled() override {
    // A timeout of 0 polls without blocking. A null handle or a failed wait counts as not
    // signalled.
    return m_singleInstance && WaitForSingleObject(m_singleInstance, 0) == WAIT_OBJECT_0;
  }

 private:
  HANDLE m_singleInstance;
};

}  // namespace

std::unique_ptr<MainDlgSystem> MakeHostMainDlgSystem(HANDLE singleInstanceEvent) {
  return std::make_unique<HostMainDlgSystem>(singleInstanceEvent);
}

}  // namespace zv
