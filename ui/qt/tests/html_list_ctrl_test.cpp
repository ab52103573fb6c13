/*
 * Drives a shown list widget with synthetic mouse, key and wheel events, then checks the list's
 * state, its scroll bar and what the owner was told. The owner records notifications as pairs of
 * code and index, so the expected sequences fix their order as well as their content. The fixture
 * fills and shows the list, then empties the record, and tests empty it again between steps.
 * Positions for clicks come from the list's own item rectangles, which keeps them independent of
 * the font.
 */
#include "ui/qt/html_list_ctrl.h"

#include "ui/qt/qt_image_list.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using zv::ui::CHTMLListCtrl;
using zv::ui::HtmlListNotify;

class RecordingOwner final : public zv::ui::HtmlListOwner {
 public:
  bool OnHtmlListNotify(const HtmlListNotify& notify) override {
    codes.emplace_back(notify.code, notify.index);
    // True tells the list that the owner has consumed the key; other notifications are answered
    // with false whatever the flag says.
    return notify.code == zv::ui::HTMLLIST_KEYDOWN && swallowKeys;
  }
  std::vector<std::pair<int, int>> codes;
  bool swallowKeys = false;
};
using Codes = std::vector<std::pair<int, int>>;

// A 32 x 32 device picture: a coloured plate with a label.
QPixmap Plate(const QColor& colour, const char* label) {
  QPixmap pixmap(32, 32);
  // A new pixmap's pixels are undefined, and the plate does not cover the whole square, so it must
  // be cleared first.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour);
  painter.setPen(colour.darker(140));
  painter.drawRoundedRect(QRectF(2, 7, 28, 18), 3, 3);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(9);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(2, 7, 28, 18), Qt::AlignCenter, QString::fromLatin1(label));
  return pixmap;
}

// The wizard's detected devices as the list shows them: a picture, a check box and a recommendation.
class HtmlListCtrlTest : public ::testing::Test {
 protected:
  HtmlListCtrlTest() {
    images.Add(Plate(QColor(0x37, 0x47, 0x4f), "SSD"));
    images.Add(Plate(QColor(0x15, 0x65, 0xc0), "USB"));
    images.Add(Plate(QColor(0x2e, 0x7d, 0x32), "RAM"));
    list.SetStyle(zv::ui::HTMLLIST_CHECKBOXES | zv::ui::HTMLLIST_IMAGES | zv::ui::HTMLLIST_SEPARATORS);
    list.SetImageList(&images);
    list.resize(360, 220);
    list.InsertItem(u"<b>Samsung SSD 870 (D:)</b><br>Reads at <font color=\"#008000\">512 MB/s</font>, "
                    u"8 times faster than your system disk. <i>Recommended</i> for a cache of 4096 MB.",
                    0);
    list.InsertItem(u"<b>SanDisk Ultra USB 3.0 (E:)</b><br>Reads at 95 MB/s; random reads are slow. "
                    u"<font color=\"#c00000\">Not recommended.</font>",
                    1);
    list.InsertItem(u"<b>Unmanaged memory</b><br>1024 MB above what the system uses.", 2);
    list.InsertItem(u"<b>Hard disk (F:)</b><br>Reads at 120 MB/s.", 1);
    list.SetCheck(0, true);
    list.show();
    // A constructor cannot use the ASSERT macros, which return from the function, so a window that
    // fails to appear is only recorded as a failure.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&list, 5000));
    // Drops whatever filling and showing the list may have reported, so each test starts with an
    // empty record.
    owner.codes.clear();
  }

  QPoint Centre(int index) const {
    const zv::ui::Rect r = list.List().ItemRect(index);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // The list holds pointers to the owner and the images. Members are destroyed in reverse order,
  // so declaring the list last makes it go first.
  RecordingOwner owner;
  zv::ui::QtImageList images;
  CHTMLListCtrl list{4321, &owner};
};

TEST_F(HtmlListCtrlTest, ClicksSelectItemsToggleCheckBoxesAndClearTheSelectionBelowTheItems) {
  EXPECT_EQ(list.objectName(), QStringLiteral("4321"));
  const zv::ui::Rect first = list.List().ItemRect(0);
  ASSERT_GT(first.Height(), 40) << "the recommendation wraps onto a third line";

  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, Centre(1));
  EXPECT_EQ(list.List().Selected(), 1);
  EXPECT_TRUE(list.hasFocus());
  // The click itself comes first, without an item (-1), and then the selection of item 1.
  EXPECT_EQ(owner.codes, (Codes{{2, -1}, {1, 1}}));

  owner.codes.clear();
  const zv::ui::Rect box = zv::ui::HtmlList::CheckBoxRect(list.List().ItemRect(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(box.left + 8, box.top + 8));
  EXPECT_TRUE(list.GetCheck(1));
  // The toggle is reported between the click and the selection. Item 1 was already selected, yet
  // its selection is reported again.
  EXPECT_EQ(owner.codes, (Codes{{2, -1}, {5, 1}, {1, 1}}));
  zvtest::SaveScreenshot(list, "ui", "html-list", "checked-selected");

  // Shrink the list's items below the window's bottom: a click there selects nothing.
  list.resize(600, 400);
  // Ten pixels under the last item; the assertion after it makes sure that this point still lies
  // inside the viewport.
  const int below = list.List().ItemRect(list.List().Count() - 1).bottom + 10;
  ASSERT_LT(below, list.viewport()->height());
  owner.codes.clear();
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, below));
  EXPECT_EQ(list.List().Selected(), -1);
  // Clearing the selection is reported like selecting an item, with -1 as the index.
  EXPECT_EQ(owner.codes, (Codes{{2, -1}, {1, -1}}));
}

TEST_F(HtmlListCtrlTest, KeysSelectToggleAndScrollAndTheOwnerMaySwallowThem) {
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Down);
  // With nothing selected, Down lands on the last of the four items, index 3, and not on the
  // first.
  EXPECT_EQ(list.List().Selected(), 3);
  EXPECT_EQ(list.List().ScrollPos(), list.List().ScrollMax()) << "the last item scrolled into view";
  EXPECT_EQ(list.verticalScrollBar()->value(), list.List().ScrollPos());
  QTest::keyClick(&list, Qt::Key_Up);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(list.List().Selected(), 2);
  EXPECT_TRUE(list.GetCheck(2));
  // Each key is offered to the owner before it acts: Down then selects 3, Up selects 2, and Space
  // toggles the check of 2.
  EXPECT_EQ(owner.codes, (Codes{{6, -1}, {1, 3}, {6, -1}, {1, 2}, {6, -1}, {5, 2}}));
  zvtest::SaveScreenshot(list, "ui", "html-list", "keyboard");

  owner.codes.clear();
  owner.swallowKeys = true;
  QTest::keyClick(&list, Qt::Key_Up);
  // The swallowed Up was reported but did not move the selection.
  EXPECT_EQ(list.List().Selected(), 2);
  EXPECT_EQ(owner.codes, (Codes{{6, -1}}));

  // Enter belongs to the dialog's default button.
  owner.codes.clear();
  QTest::keyClick(&list, Qt::Key_Return);
  // The owner would still swallow keys here, so the empty record shows that Enter is not even
  // offered to it.
  EXPECT_TRUE(owner.codes.empty());
}

TEST_F(HtmlListCtrlTest, TheWheelScrolls40PixelsAndTheBarSteps50) {
  list.resize(360, 140);
  for (int i = 0; i < 4; ++i) list.InsertItem(u"<b>Hard disk (F:)</b><br>Reads at 120 MB/s.", 1);
  // Leaves room for the highest position used below, 90, so that no step is cut short at the end
  // of the range.
  ASSERT_GT(list.List().ScrollMax(), 100);
  const QPointF at(50, 50);
  // A negative vertical angle scrolls down. Even this small turn of -15 moves the full 40 pixels.
  QWheelEvent towardsUser(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -15), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(list.viewport(), &towardsUser);
  EXPECT_EQ(list.List().ScrollPos(), 40);
  EXPECT_EQ(list.verticalScrollBar()->value(), 40);

  list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  // A page step moves 50 pixels, 40 to 90, and the single step below moves the same distance back.
  EXPECT_EQ(list.List().ScrollPos(), 90);
  EXPECT_EQ(list.verticalScrollBar()->value(), 90);
  list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(list.List().ScrollPos(), 40);
  list.verticalScrollBar()->setValue(75);
  EXPECT_EQ(list.List().ScrollPos(), 75);
  // Item rectangles are in viewport coordinates, so scrolling by 75 puts the first item's top at
  // -75.
  EXPECT_EQ(list.List().ItemRect(0).top, -75);

  QWheelEvent away(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 480), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(list.viewport(), &away);
  // A turn of 480 also moves only 40 pixels, 75 to 35: the distance depends on the direction, not
  // on the size of the turn.
  EXPECT_EQ(list.List().ScrollPos(), 35);
  zvtest::SaveScreenshot(list, "ui", "html-list", "scrolled");
}

}  // namespace
