// The records and result codes of data transfer between windows (drag and drop): a format a data object can
// offer, the medium that carries it, drop effects and the codes the drag's parties answer with.
#pragma once

#include "platform/base/win_types.h"

#include <memory>
#include <vector>

namespace zv::ui {

using HRESULT = LONG;
using CLIPFORMAT = WORD;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DV_E_DVTARGETDEVICE = static_cast<HRESULT>(0x80040065u);
inline constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

inline constexpr CLIPFORMAT CF_TEXT = 1;
inline constexpr CLIPFORMAT CF_HDROP = 15;

inline constexpr DWORD DVASPECT_CONTENT = 1;

inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_FILE = 2;
inline constexpr DWORD TYMED_ISTREAM = 4;
inline constexpr DWORD TYMED_ISTORAGE = 8;

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

inline constexpr DWORD MK_LBUTTON = 1;

struct FORMATETC {
  CLIPFORMAT cfFormat = 0;
  bool targetDevice = false;  // the format is rendered for one device; a data object here offers none such
  DWORD dwAspect = DVASPECT_CONTENT;
  LONG lindex = -1;
  DWORD tymed = TYMED_NULL;
  bool operator==(const FORMATETC&) const = default;
};

// The data of one format. Whoever holds a medium shares its bytes: the last holder frees them.
struct STGMEDIUM {
  DWORD tymed = TYMED_NULL;
  std::shared_ptr<const std::vector<BYTE>> data;
};

}  // namespace zv::ui
