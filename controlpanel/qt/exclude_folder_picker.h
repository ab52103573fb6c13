// The exclude list's folder picker: Qt's own folder dialog, showing only the folders FolderVisibility offers.
#pragma once

#include "controlpanel/exclude_list_dlg.h"
#include "controlpanel/folder_visibility.h"

namespace zv {

class FilteredFolderPicker final : public FolderPickerPort {
 public:
  explicit FilteredFolderPicker(const FolderVisibility& visibility) : m_visibility(visibility) {}
  // Owned by the active window.
  std::optional<std::u16string> ChooseFolder(const std::u16string& title) override;

 private:
  const FolderVisibility& m_visibility;
};

}  // namespace zv
