// The file and folder pickers a presenter shows. Each returns the chosen path, or nullopt when the user
// cancelled.
#pragma once

#include <optional>
#include <string>

namespace zv::ui {

struct OpenFileRequest {
  std::u16string title;            // empty: the dialog's own
  std::u16string startPath;        // a file or folder to start from; empty: the current folder
  std::u16string defaultExtension;  // ".exe": added to a typed name that has none; empty: none
};

struct SaveFileRequest {
  std::u16string title;
  std::u16string proposedName;  // the name offered; the user is asked before an existing file is replaced
};

class FileDialogPort {
 public:
  virtual ~FileDialogPort() = default;

  virtual std::optional<std::u16string> OpenFile(const OpenFileRequest& request) = 0;
  virtual std::optional<std::u16string> SaveFile(const SaveFileRequest& request) = 0;
  virtual std::optional<std::u16string> ChooseFolder(const std::u16string& title) = 0;
};

}  // namespace zv::ui
