/*
 * Checks the look and the clicks of hyperlink labels placed in a small dialog beside an ordinary
 * label. Appearance is judged from a grabbed image of the dialog and from the widgets' fonts and
 * palettes. Clicks are judged from the calls that a recording help opener collects, so no help
 * window is needed. The ordinary label serves as the control: it must stay free of blue and open
 * nothing.
 */
#include "ui/qt/hyperlink_label.h"

#include "ui/testsupport/qt/screenshot.h"
#include "ui/testsupport/recording_help_opener.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using zv::ui::HyperlinkLabel;
using zv::ui::HyperlinkState;
using Calls = std::vector<zvtest::RecordingHelpOpener::Call>;

const std::u16string kTopic = u"::/faq/unmanaged_ram.html";

// Pixels of the widget's rectangle in the dialog that are plainly blue.
int BluePixels(const QImage& image, const QRect& rect) {
  int count = 0;
  // QRect's bottom and right are the last row and column inside it, hence the inclusive bounds.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Wide limits leave out the paler pixels that antialiasing puts along the edges of glyphs.
      if (c.blue() > 200 && c.red() < 80 && c.green() < 80) ++count;
    }
  return count;
}

// A page as the wizard's welcome page has it: a plain text, the link below it and a second link.
class HyperlinkLabelTest : public ::testing::Test {
 protected:
  HyperlinkLabelTest() {
    // The dialog owns the layout and the labels, so the raw pointers stay valid as long as it
    // lives.
    auto* layout = new QVBoxLayout(&dialog);
    plain = new QLabel("Zenvaro keeps the files you use in fast memory.", &dialog);
    link = new HyperlinkLabel("Tell me more about unmanaged RAM.", kTopic, opener, &dialog);
    link->setObjectName("IDC_HYPERLINK");
    second = new HyperlinkLabel("How do I add a device?", u"::/steps/add_device.html", opener, &dialog);
    layout->addWidget(plain);
    layout->addWidget(link);
    layout->addWidget(second);
    dialog.resize(360, 110);
    dialog.show();
  }

  // The image has the dialog's coordinates, and so has the geometry of its direct children, which
  // can therefore be used on it unchanged.
  QImage Grab() { return dialog.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  void Hover(QWidget& widget, bool inside) {
    if (inside) {
      // Sent straight to the widget, so the result does not depend on where the real mouse pointer
      // is.
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      QCoreApplication::sendEvent(&widget, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(&widget, &leave);
    }
  }

  // Declared before the dialog so that it outlives the labels that were given it.
  zvtest::RecordingHelpOpener opener;
  QWidget dialog;
  QLabel* plain = nullptr;
  HyperlinkLabel* link = nullptr;
  HyperlinkLabel* second = nullptr;
};

TEST_F(HyperlinkLabelTest, LinksAreBlueAndUnderlinedInTheDialogsFontWhileOtherTextsKeepTheirLook) {
  const QImage image = Grab();
  zvtest::SaveScreenshot(dialog, "ui", "hyperlink", "normal");

  EXPECT_GT(BluePixels(image, link->geometry()), 20);
  EXPECT_GT(BluePixels(image, second->geometry()), 20);
  EXPECT_EQ(BluePixels(image, plain->geometry()), 0);
  EXPECT_EQ(plain->palette().color(QPalette::WindowText), dialog.palette().color(QPalette::WindowText));
  EXPECT_FALSE(plain->font().underline());

  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->font().family(), dialog.font().family());
  EXPECT_EQ(link->font().pointSizeF(), dialog.font().pointSizeF());
  QFont larger = dialog.font();
  larger.setPointSizeF(larger.pointSizeF() * 2);
  // Set after the links were built, to show that a later font change reaches them and leaves their
  // underline in place.
  dialog.setFont(larger);
  EXPECT_EQ(link->font().pointSizeF(), larger.pointSizeF());  // it follows the dialog's font
  EXPECT_TRUE(link->font().underline());

  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link->focusPolicy(), Qt::NoFocus);
}

TEST_F(HyperlinkLabelTest, ALeftClickOpensTheLinksOwnTopic) {
  Hover(*link, true);
  EXPECT_EQ(link->Link().State(), HyperlinkState::Hover);
  zvtest::SaveScreenshot(dialog, "ui", "hyperlink", "hover");

  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
  QTest::mouseClick(link, Qt::RightButton, Qt::NoModifier, link->rect().center());
  QTest::mouseClick(plain, Qt::LeftButton, Qt::NoModifier, plain->rect().center());
  QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, second->rect().center());
  link->SetTopic(u"::/config/application-priority.html");
  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
  // Five clicks give three calls: the right click and the click on the plain label open nothing,
  // and the last click uses the replaced topic.
  EXPECT_EQ(opener.calls, (Calls{{u"Zenvaro.chm", kTopic},
                                 {u"Zenvaro.chm", u"::/steps/add_device.html"},
                                 {u"Zenvaro.chm", u"::/config/application-priority.html"}}));

  Hover(*link, false);
  EXPECT_EQ(link->Link().State(), HyperlinkState::Normal);
}

}  // namespace
