// The main window's list of cache devices (1001) and its details panel (picture 1010, title 1007, cache
// size 1008, read speed 1009, fill level 1018). Commands it enables are found by their control id in the
// window it lives in.
#pragma once

#include <QWidget>

#include "controlpanel/device_list_view.h"

class QLabel;
class QListWidget;

namespace zv::cp {

class DeviceListWidget : public QWidget, public DeviceListView {
 public:
  explicit DeviceListWidget(QWidget* parent = nullptr);

  // Every change of the selection, for the presenter.
  void SetSelectionHandler(std::function<void()> handler);

  void AppendItem(std::u16string_view text, int image, int overlay) override;
  void SetItem(int index, std::u16string_view text, int image) override;
  void SetItemOverlay(int index, int overlay) override;
  void DeleteItem(int index) override;
  int SelectedItem() const override;
  void SelectItem(int index) override;
  void EnableControl(int id, bool enable) override;
  void SetControlText(int id, std::u16string_view text) override;
  void SetDetailsImage(int image) override;
  void SetLowSpeedWarning(bool on) override;

 private:
  void Redraw(int index);

  QListWidget* m_list;
  QLabel* m_picture;
  std::function<void()> m_onSelection;
};

}  // namespace zv::cp
