// File and folder pickers as QFileDialog, owned by a window (or by none).
#pragma once

#include "ui/file_dialogs.h"

class QWidget;

namespace zv::ui {

class QtFileDialogs final : public FileDialogPort {
 public:
  // `owner` may be null; it must outlive the port otherwise.
  explicit QtFileDialogs(QWidget* owner);

  std::optional<std::u16string> OpenFile(const OpenFileRequest& request) override;
  std::optional<std::u16string> SaveFile(const SaveFileRequest& request) override;
  std::optional<std::u16string> ChooseFolder(const std::u16string& title) override;

 private:
  QWidget* m_owner;
};

}  // namespace zv::ui
