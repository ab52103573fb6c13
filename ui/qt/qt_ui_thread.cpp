#include "ui/qt/qt_ui_thread.h"

#include <QMetaObject>
#include <QObject>

namespace zv::ui {

QtUiThreadPoster::QtUiThreadPoster() : m_receiver(std::make_unique<QObject>()) {}

// Destroying the receiver drops the calls still queued for it.
QtUiThreadPoster::~QtUiThreadPoster() = default;

void QtUiThreadPoster::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(m_receiver.get(), std::move(work), Qt::QueuedConnection);
}

}  // namespace zv::ui
