// Message boxes as QMessageBox, owned by a window (or by none).
#pragma once

#include "ui/message_box.h"

class QWidget;

namespace zv::ui {

class QtMessageBox final : public MessageBoxPort {
 public:
  // `owner` may be null: the box then has no owner. It must outlive the port otherwise.
  explicit QtMessageBox(QWidget* owner);

  MessageAnswer ShowMessage(const MessageRequest& request) override;

 private:
  QWidget* m_owner;
};

}  // namespace zv::ui
