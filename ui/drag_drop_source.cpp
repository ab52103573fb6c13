/*
 * Keeps pairs of format and medium that SetFiles fills and a drop target reads, and answers the
 * drag loop while it runs. GetData, QueryGetData and SetData all look entries up through
 * FindEntry, so they agree on what the same format is. GiveFeedback stores the latest effect, and
 * QueryContinueDrag consults it once the button is up, so feedback has to come before the release
 * for a drop to happen.
 */
#include "ui/drag_drop_source.h"

#include "ui/hdrop.h"

#include <cstddef>
#include <new>

namespace zv::ui {

HRESULT CDragDropSource::FindEntry(const FORMATETC& format, bool adding, std::size_t* index) const {
  if (format.targetDevice) return DV_E_DVTARGETDEVICE;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const FORMATETC& have = m_entries[i].format;
    if (have.cfFormat != format.cfFormat || have.dwAspect != format.dwAspect || have.lindex != format.lindex) continue;
    // Medium kinds are bit flags: a request for TYMED_HGLOBAL | TYMED_ISTREAM (5) accepts an entry
    // of kind 1. Adding skips this test, so a new medium replaces one of another kind instead of
    // making a second entry.
    if (!adding && (have.tymed & format.tymed) == 0) return DV_E_TYMED;
    *index = i;
    return S_OK;
  }
  return DV_E_FORMATETC;
}

HRESULT CDragDropSource::GetData(const FORMATETC& format, STGMEDIUM* medium) const {
  std::size_t index = 0;
  const HRESULT hr = FindEntry(format, false, &index);
  if (hr != S_OK) return hr;
  *medium = m_entries[index].medium;
  return S_OK;
}

HRESULT CDragDropSource::QueryGetData(const FORMATETC& format) const {
  std::size_t index = 0;
  return FindEntry(format, false, &index);
}

HRESULT CDragDropSource::SetData(const FORMATETC& format, STGMEDIUM medium, bool release) {
  if (!release) return E_NOTIMPL;
  std::size_t index = 0;
  const HRESULT hr = FindEntry(format, true, &index);
  if (hr == DV_E_FORMATETC) {
    try {
      // The new entry starts with an empty medium; the code below fills new and replaced entries
      // alike.
      m_entries.push_back({format, STGMEDIUM{}});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    index = m_entries.size() - 1;
  } else if (hr != S_OK) {
    return hr;
  }
  Entry& entry = m_entries[index];
  // The entry advertises the kind its medium really has, whatever the caller's format listed,
  // because later lookups test against it.
  entry.format.tymed = medium.tymed;
  entry.medium = std::move(medium);  // the medium it held before goes
  return S_OK;
}

std::vector<FORMATETC> CDragDropSource::EnumFormatEtc(DWORD) const {
  std::vector<FORMATETC> formats;
  for (const Entry& e : m_entries) formats.push_back(e.format);
  return formats;
}

HRESULT CDragDropSource::QueryContinueDrag(bool escapePressed, DWORD keyState) const {
  // Checked first, so Escape cancels even when the button has just been released over a willing
  // target.
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if ((keyState & MK_LBUTTON) != 0) return S_OK;
  return m_lastEffect != DROPEFFECT_NONE ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

HRESULT CDragDropSource::GiveFeedback(DWORD effect) {
  m_lastEffect = effect;
  return DRAGDROP_S_USEDEFAULTCURSORS;
}

bool CDragDropSource::SetFiles(const std::vector<std::u16string>& paths) {
  try {
    auto block = std::make_shared<const std::vector<BYTE>>(BuildHDrop(paths));
    if (SetData(HDropFormat(), STGMEDIUM{TYMED_HGLOBAL, std::move(block)}, true) != S_OK) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Nothing clears this flag, so a later call that fails leaves the earlier block on offer.
  m_hasData = true;
  return true;
}

HRESULT CDragDropSource::DoDragDrop(DragDropLoop& loop, DWORD allowedEffects, DWORD* effect) {
  if (!m_hasData) return E_FAIL;
  return loop.DoDragDrop(*this, allowedEffects, effect);
}

}  // namespace zv::ui
