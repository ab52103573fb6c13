// CDragDropSource: the data object and drop source of a drag of files. It offers the files as a CF_HDROP
// block, answers the drop target's questions about its formats, and decides when the drag ends. The drag
// itself is run by the window system's drag loop.
#pragma once

#include "ui/data_object_types.h"

#include <string>
#include <vector>

namespace zv::ui {

class CDragDropSource;

// The window system's drag: it runs until the user drops or cancels, and reports the effect the drop
// target chose.
class DragDropLoop {
 public:
  virtual ~DragDropLoop() = default;
  virtual HRESULT DoDragDrop(CDragDropSource& source, DWORD allowedEffects, DWORD* effect) = 0;
};

class CDragDropSource {
 public:
  // The data object.
  // The medium of the format: the same data each time, shared with the caller, so it stays with this object
  // after the caller lets it go.
  HRESULT GetData(const FORMATETC& format, STGMEDIUM* medium) const;
  HRESULT QueryGetData(const FORMATETC& format) const;
  // Only with `release` (this object takes the medium over); otherwise E_NOTIMPL.
  HRESULT SetData(const FORMATETC& format, STGMEDIUM medium, bool release);
  // Every format offered, whatever the direction.
  std::vector<FORMATETC> EnumFormatEtc(DWORD direction) const;

  // The drop source: Escape cancels; the drag goes on while the left button is down; once released it drops
  // only where the last feedback had an effect.
  HRESULT QueryContinueDrag(bool escapePressed, DWORD keyState) const;
  HRESULT GiveFeedback(DWORD effect);

  // Offers the paths as CF_HDROP in global memory; false when that could not be stored.
  bool SetFiles(const std::vector<std::u16string>& paths);
  // Fails with E_FAIL, starting nothing, until SetFiles succeeded.
  HRESULT DoDragDrop(DragDropLoop& loop, DWORD allowedEffects, DWORD* effect);

  static FORMATETC HDropFormat() { return {CF_HDROP, false, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

 private:
  struct Entry {
    FORMATETC format;
    STGMEDIUM medium;
  };

  // The entry of the same format: found when adding, or when its medium's kind is one the format accepts.
  HRESULT FindEntry(const FORMATETC& format, bool adding, std::size_t* index) const;

  std::vector<Entry> m_entries;
  bool m_hasData = false;
  DWORD m_lastEffect = DROPEFFECT_NONE;
};

}  // namespace zv::ui
