/*
 * Fills the about box with the version and passes the closing result to the view. The view, the
 * version lookup and the trace switch come in as ports, so the dialog's own logic touches neither
 * a window nor the driver.
 */
#include "controlpanel/about_dlg.h"

#include "common/driver_requests.h"
#include "platform/base/utf.h"

namespace zv {

namespace {

constexpr ULONG kSetTraceLevelOnly = 2;
constexpr ULONG kTraceInformation = 1;

}  // namespace

std::u16string AboutVersionText(DWORD ms, DWORD ls) {
  // 0x00020003 and 0x0002007B split into 2, 3, 2 and 123, shown as `2.3.2 (build 123)`.
  const DWORD major = ms >> 16, minor = ms & 0xFFFF, build = ls >> 16, revision = ls & 0xFFFF;
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  if (build != 0) text += "." + std::to_string(build);
  return Utf8ToUtf16(text + " (build " + std::to_string(revision) + ")");
}

bool CAboutDlg::OnInitDialog() {
  m_ports.View.CentreOnParent();
  DWORD ms = 0, ls = 0;
  if (!m_ports.ReadVersion(ms, ls)) return false;
  m_ports.View.SetVersionText(AboutVersionText(ms, ls));
  m_ports.View.EnlargeTitleFont(200, 5);
  return true;
}

void CAboutDlg::OnCloseAbout(int id, bool ctrlHeld) {
  if (ctrlHeld) m_ports.SetDetailedTrace();
  m_ports.View.End(id);
}

void SetDriverDetailedTrace() {
  SetParamsRequest request;
  request.InRecord.Flags = kSetTraceLevelOnly;
  request.InRecord.TraceLevel = kTraceInformation;
  request.TrySet(DIO_NT_SET_PARAMS);
}

}  // namespace zv
