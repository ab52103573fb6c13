// The about box: the program's version, and a support hook: closing it with Ctrl held makes the driver trace
// from its information level upward.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <string>

namespace zv {

constexpr int IDC_ABOUT_VERSION = 1027;
constexpr int IDC_ABOUT_TITLE = 1033;

class AboutDlgView {
 public:
  virtual ~AboutDlgView() = default;
  virtual void CentreOnParent() = 0;
  virtual void SetVersionText(const std::u16string& text) = 0;
  // The title line's font: weight raised by `weight` (of 1000) and its height by `height` units.
  virtual void EnlargeTitleFont(int weight, int height) = 0;
  virtual void End(int result) = 0;
};

struct AboutDlgPorts {
  AboutDlgView& View;
  std::function<bool(DWORD& ms, DWORD& ls)> ReadVersion;  // GetModuleVersion
  std::function<void()> SetDetailedTrace;                 // failure ignored
};

// "2.3 (build 123)", or "2.3.2 (build 123)" when the third part is not 0.
std::u16string AboutVersionText(DWORD ms, DWORD ls);

class CAboutDlg {
 public:
  explicit CAboutDlg(AboutDlgPorts ports) : m_ports(std::move(ports)) {}

  // False, leaving the texts as they are, when the version cannot be read.
  bool OnInitDialog();
  // OK, Esc or the close box.
  void OnCloseAbout(int id, bool ctrlHeld);

 private:
  AboutDlgPorts m_ports;
};

// Sends the driver its detailed trace level; nothing happens when the driver is not there.
void SetDriverDetailedTrace();

}  // namespace zv
