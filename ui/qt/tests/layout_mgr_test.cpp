/*
 * Checks how a layout manager moves and stretches the controls of a dialog when it is resized. The
 * fixture builds the controls at fixed places, and each test shows the dialog before it attaches
 * the layout, because the size at that moment is the reference for all later movement. The tests
 * then resize and compare exact rectangles, which follow from the anchors: a client edge moves a
 * control's edge by the full change in size, a proportional one by its share.
 */
#include "ui/qt/layout_mgr.h"

#include "ui/testsupport/qt/screenshot.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSizeGrip>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using zv::ui::AnchorEdge;
using zv::ui::LayoutMgr;

constexpr int kLeftList = 1;
constexpr int kRightList = 9;
constexpr int kClose = 2;

// A dialog of two lists side by side over a Close button, laid out as the program list shows them: each list
// keeps its half, the button stays in the lower right corner.
class LayoutMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog.setWindowTitle("Resizable");
    dialog.resize(400, 300);
    Add<QListWidget>(kLeftList, QRect(10, 10, 185, 240));
    Add<QListWidget>(kRightList, QRect(205, 10, 185, 240));
    auto* close = Add<QPushButton>(kClose, QRect(310, 260, 80, 28));
    close->setText("Close");
    for (int row = 0; row < 4; ++row) {
      Control<QListWidget>(kLeftList)->addItem(QString("Program %1").arg(row));
      Control<QListWidget>(kRightList)->addItem(QString("Excluded %1").arg(row));
    }
  }

  // The layout starts with the dialog as created, then anchors as the dialog's own start does.
  void StartLayout(bool grip) {
    // Must come while the dialog still has its created size of 400 x 300; the expected rectangles
    // are measured from there.
    layout = std::make_unique<LayoutMgr>(dialog, grip);
    // With a scale of 2, a proportional anchor of 1 takes half of the change in width and one of 2
    // takes all of it.
    ASSERT_TRUE(layout->SetProportionScale(2));
    for (AnchorEdge edge : {AnchorEdge::Left, AnchorEdge::Top, AnchorEdge::Bottom})
      ASSERT_TRUE(layout->AnchorToClient(kLeftList, edge));
    ASSERT_TRUE(layout->AnchorProportional(kLeftList, AnchorEdge::Right, 1));
    ASSERT_TRUE(layout->AnchorProportional(kRightList, AnchorEdge::Left, 1));
    ASSERT_TRUE(layout->AnchorProportional(kRightList, AnchorEdge::Right, 2));
    for (AnchorEdge edge : {AnchorEdge::Top, AnchorEdge::Bottom}) ASSERT_TRUE(layout->AnchorToClient(kRightList, edge));
    for (AnchorEdge edge : {AnchorEdge::Right, AnchorEdge::Bottom}) ASSERT_TRUE(layout->AnchorToClient(kClose, edge));
  }

  template <typename W>
  W* Add(int id, const QRect& geometry) {
    auto* widget = new W(&dialog);
    // The id doubles as the object name, which is how Control finds the widget again.
    widget->setObjectName(QString::number(id));
    widget->setGeometry(geometry);
    return widget;
  }

  template <typename W = QWidget>
  W* Control(int id) { return dialog.findChild<W*>(QString::number(id)); }

  // Resizes and waits, bounded, until the dialog has taken the size it will take.
  void ResizeTo(int width, int height, QSize expected) {
    // The size asked for and the size expected differ where the minimum holds the dialog back.
    dialog.resize(width, height);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.size() == expected; }, 2000)) << dialog.width() << "x" << dialog.height();
    QCoreApplication::processEvents();
  }

  void ExpectCreatedPlaces() {
    EXPECT_EQ(Control(kLeftList)->geometry(), QRect(10, 10, 185, 240));
    EXPECT_EQ(Control(kRightList)->geometry(), QRect(205, 10, 185, 240));
    EXPECT_EQ(Control(kClose)->geometry(), QRect(310, 260, 80, 28));
  }

  // Members are destroyed in reverse order: the layout first, then the dialog, then this window. A
  // dialog that is its child thus detaches itself before the window would delete its children.
  QWidget window;  // holds the dialog when it is a child; outlives it
  QWidget dialog;
  std::unique_ptr<LayoutMgr> layout;
};

TEST_F(LayoutMgrTest, ControlsFollowTheDialogAndComeBackAtItsCreatedSize) {
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 2000));
  StartLayout(true);
  zvtest::SaveScreenshot(dialog, "ui", "resizable", "minimum");

  ResizeTo(600, 450, QSize(600, 450));
  // The dialog grew by 200 x 150. The left list's right edge moves by half of 200, from 195 to
  // 295, and its bottom by 150, so it becomes 285 x 390.
  EXPECT_EQ(Control(kLeftList)->geometry(), QRect(10, 10, 285, 390));
  // Its left edge moves by 100 to 305 and its right edge by 200 to 590, which keeps the gap of 10
  // between the lists.
  EXPECT_EQ(Control(kRightList)->geometry(), QRect(305, 10, 285, 390));
  EXPECT_EQ(Control(kClose)->geometry(), QRect(510, 410, 80, 28));
  ASSERT_NE(layout->SizeGrip(), nullptr);
  const QRect grip = layout->SizeGrip()->geometry();
  EXPECT_TRUE(layout->SizeGrip()->isVisible());
  // QRect's right is the last column inside it, so the grip touches the dialog's edge when right
  // plus one equals the width.
  EXPECT_EQ(grip.right() + 1, 600);
  EXPECT_EQ(grip.bottom() + 1, 450);
  EXPECT_GT(grip.width(), 0);
  zvtest::SaveScreenshot(dialog, "ui", "resizable", "enlarged");

  ResizeTo(400, 300, QSize(400, 300));
  ExpectCreatedPlaces();
}

TEST_F(LayoutMgrTest, RefusesSizesBelowTheCreatedOne) {
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 2000));
  StartLayout(false);
  EXPECT_EQ(dialog.minimumSize(), QSize(400, 300));
  ResizeTo(200, 120, QSize(400, 300));
  // Each dimension is limited on its own: the width stays at 400 while the height grows by 200,
  // which makes the lists 440 high.
  ResizeTo(300, 500, QSize(400, 500));
  EXPECT_EQ(Control(kLeftList)->geometry(), QRect(10, 10, 185, 440));
  EXPECT_EQ(Control(kClose)->geometry(), QRect(310, 460, 80, 28));
}

TEST_F(LayoutMgrTest, ShowsTheGripOnlyWhenAskedAndReportsItsFormerState) {
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 2000));
  StartLayout(false);
  EXPECT_EQ(layout->SizeGrip(), nullptr);
  // The return value is the state before the call, so the first request to show answers false and
  // the later request to hide answers true.
  EXPECT_FALSE(layout->ShowSizeGrip(true));
  ASSERT_NE(layout->SizeGrip(), nullptr);
  EXPECT_TRUE(layout->SizeGrip()->isVisible());
  EXPECT_TRUE(layout->ShowSizeGrip(false));
  EXPECT_FALSE(layout->SizeGrip()->isVisible());
  EXPECT_FALSE(layout->ShowSizeGrip(false));
}

TEST_F(LayoutMgrTest, ADialogInsideAnotherWindowHasNoMinimumNorGrip) {
  window.resize(800, 600);
  // Done before the layout is built, so that it starts on a child and not on a top-level window.
  dialog.setParent(&window);
  dialog.setGeometry(0, 0, 400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 2000));
  StartLayout(true);
  EXPECT_EQ(layout->SizeGrip(), nullptr);
  EXPECT_EQ(dialog.minimumSize(), QSize(0, 0));
  ResizeTo(150, 100, QSize(150, 100));
  // Without a minimum the layout also shrinks: 250 less width takes 125 from each list, 185 to 60,
  // and 200 less height leaves 40 of 240.
  EXPECT_EQ(Control(kLeftList)->geometry(), QRect(10, 10, 60, 40));
  EXPECT_EQ(Control(kRightList)->geometry(), QRect(80, 10, 60, 40));
  EXPECT_EQ(Control(kClose)->geometry(), QRect(60, 60, 80, 28));
  ResizeTo(400, 300, QSize(400, 300));
  ExpectCreatedPlaces();
}

}  // namespace
