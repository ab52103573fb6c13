// The exclude-list dialog: edits exclude.ini, the masks and folders the cache service never takes into a
// cache. Folders come from a folder picker, masks are typed into the list, OK saves the list in its order.
// The list items are the entries; the presenter keeps nothing else.
#pragma once

#include "ui/message_box.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv {

// Control ids of the dialog's template.
constexpr int IDC_EXCLUDE_GROUP = 1042;
constexpr int IDC_EXCLUDE_LIST = 1029;
constexpr int IDC_EXCLUDE_ADD_FOLDER = 1020;
constexpr int IDC_EXCLUDE_ADD_MASK = 1018;
constexpr int IDC_EXCLUDE_REMOVE = 1003;
constexpr int IDC_EXCLUDE_HINT = 1031;
constexpr int IDC_EXCLUDE_OK = 1;
constexpr int IDC_EXCLUDE_CANCEL = 2;

constexpr unsigned IDS_EXCLUDE_FOLDER_TITLE = 173;
constexpr unsigned IDS_EXCLUDE_NEW_MASK = 174;
constexpr unsigned IDS_EXCLUDE_SAVE_FAILED = 60001;  // "%s": the file's path
constexpr unsigned IDS_EXCLUDE_NOT_ON_VOLUME = 60002;  // "%s": the chosen folder

// The longest entry the file keeps; a longer one is cut there.
constexpr size_t kMaxExcludeEntry = 259;

class ExcludeListView {
 public:
  virtual ~ExcludeListView() = default;
  virtual void CentreOnParent() = 0;
  virtual int ItemCount() = 0;
  virtual std::u16string ItemText(int index) = 0;
  // icon: an index of the window's image list; nullopt: no image.
  virtual int AppendItem(const std::u16string& text, std::optional<int> icon) = 0;
  // icon nullopt keeps the item's image.
  virtual void SetItem(int index, const std::u16string& text, std::optional<int> icon) = 0;
  virtual void DeleteItem(int index) = 0;
  virtual std::vector<int> SelectedItems() = 0;
  virtual void FocusList() = 0;
  virtual void EditLabel(int index) = 0;
  virtual void SizeColumnToContent() = 0;
  virtual void End(int result) = 0;
};

// exclude.ini in the data folder.
class ExcludeListFile {
 public:
  virtual ~ExcludeListFile() = default;
  // The lines as the service reads them; nullopt when the file does not open.
  virtual std::optional<std::vector<std::u16string>> ReadLines() = 0;
  // Replaces the file whole (never half written); false when it could not be.
  virtual bool Rewrite(const std::u16string& text) = 0;
  virtual std::u16string Path() = 0;
};

class FileIconPort {
 public:
  virtual ~FileIconPort() = default;
  // The small icon of a path, as an index of the window's image list; `byKind` looks at the name alone, so a
  // mask or a missing path gets the icon of its kind. nullopt when there is none.
  virtual std::optional<int> SmallIconIndex(const std::u16string& path, bool byKind) = 0;
};

class FolderPickerPort {
 public:
  virtual ~FolderPickerPort() = default;
  // nullopt when the user cancelled.
  virtual std::optional<std::u16string> ChooseFolder(const std::u16string& title) = 0;
};

// The entry as the file keeps it: at most kMaxExcludeEntry units, never half a surrogate pair.
std::u16string CutExcludeEntry(const std::u16string& entry);

class CExcludeListDlg {
 public:
  struct Ports {
    ExcludeListView& View;
    ui::MessageBoxPort& Messages;
    ExcludeListFile& File;
    FileIconPort& Icons;
    FolderPickerPort& Folders;
    std::function<std::u16string(unsigned id)> LoadString;
    // The chosen folder's drive path, as the service names the files it excludes; nullopt when the folder is on
    // no volume of the driver.
    std::function<std::optional<std::u16string>(const std::u16string& folder)> DrivePath;
  };

  explicit CExcludeListDlg(Ports ports) : m_ports(std::move(ports)) {}

  void OnInitDialog();
  void OnAddFolder();
  void OnAddMask();
  // text: what the edit produced; nullopt when the edit was cancelled.
  void OnEndLabelEdit(int index, const std::optional<std::u16string>& text);
  void OnRemoveSelected();
  // notification: the command's notification code; only 0 (a click) counts.
  void OnOk(int notification = 0);
  void OnCancel(int notification = 0);

 private:
  bool StartsLikeNewMask(const std::u16string& text);
  void ShowError(unsigned id, const std::u16string& argument);

  Ports m_ports;
};

}  // namespace zv
