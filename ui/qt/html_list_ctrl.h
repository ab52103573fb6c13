// CHTMLListCtrl: the HTML list as a Qt widget. It keeps the list's logic in an HtmlList, forwards its input
// there, paints it through a QtCanvas and keeps the vertical scroll bar in step with the list's position.
#pragma once

#include "ui/html_list.h"
#include "ui/qt/qt_text_measure.h"

#include <QAbstractScrollArea>

namespace zv::ui {

class CHTMLListCtrl : public QAbstractScrollArea {
 public:
  // The object name is the control id. Tells the owner the list exists; the owner must outlive the control.
  CHTMLListCtrl(int controlId, HtmlListOwner* owner, QWidget* parent = nullptr);

  void SetStyle(DWORD style);
  // The images must outlive the control.
  void SetImageList(const HtmlListImages* images);
  int InsertItem(std::u16string_view text, int image, int format = HTMLLIST_FORMAT_HTML, int height = 0);
  void DeleteAllItems();
  void SetCheck(int index, bool state);
  bool GetCheck(int index) const { return m_list.GetCheck(index); }

  // The list's state: items, selection, scroll position, where each item is.
  const HtmlList& List() const { return m_list; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void OnScrollAction(int action);
  void OnScrollValue(int value);
  // The scroll bar follows the list's range and position; the whole list is painted again.
  void Sync();

  QtTextMeasure m_measure;
  HtmlList m_list;
};

}  // namespace zv::ui
