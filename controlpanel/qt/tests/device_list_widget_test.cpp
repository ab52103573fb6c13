#include "controlpanel/qt/device_list_widget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "controlpanel/device_list_panel.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "ui/testsupport/qt/screenshot.h"

namespace {

using namespace zv;
using zvtest::PutSlot;

// The list in a window with the two commands it switches, over a driver with a cache on each kind of device.
class DeviceListWidgetTest : public zvtest::VolumeListTest {
 protected:
  DeviceListWidgetTest() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(widget);
    for (int id : {IDC_DEVICE_COMMAND, IDC_DEVICE_LIST_COMMAND}) {
      auto* button = new QPushButton(id == IDC_DEVICE_COMMAND ? "Configure..." : "Add/Remove...", &window);
      button->setObjectName(QString::number(id));
      layout->addWidget(button);
    }
    widget->SetSelectionHandler([this] { panel.OnDeviceSelected(); });
    window.resize(560, 260);

    PutSlot(volumes, {0, u"\\Device\\HarddiskVolume1", u'C', u"", 10});
    PutSlot(volumes, {1, u"\\Device\\HarddiskVolume2", u'E', u"Backup", 20});
    PutSlot(volumes, {2, u"\\Device\\HarddiskVolume3", u'F', u"", 30});
    PutSlot(volumes, {3, u"\\Device\\HarddiskVolume4", 0, u"", 40});
    volumes.CacheFileMask = 0xF;
    volumes.CacheLoadedMask = (1u << 0) | (1u << 1);
    volumes.DisabledMask = 1u << 3;
    volumes.ManagedMemoryMask = 1u << 0;
    volumes.RemovableMask = 1u << 2;
    volumes.UnmanagedMemoryMask = 1u << 3;
    peer.handlers.volumeList = [this](DioVolumeList& out) { out = volumes; };
    peer.handlers.volumeInfo.CacheFileSize = 1536ull << 20;
    peer.handlers.volumeInfo.RandomReadSpeed = 1'800'000;
  }

  QListWidget* List() { return window.findChild<QListWidget*>(QString::number(IDC_DEVICE_LIST)); }
  QString Text(int id) { return window.findChild<QLabel*>(QString::number(id))->text(); }
  // The window as it lays out its texts now.
  bool Shot(const std::string& state) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return !zvtest::SaveScreenshot(window, "controlpanel", "device-list", state).empty();
  }
  bool Enabled(int id) { return window.findChild<QWidget*>(QString::number(id))->isEnabled(); }
  // Where the list ends and the details begin, as laid out now.
  int ListWidth() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return List()->width();
  }

  QWidget window;
  cp::DeviceListWidget* widget = new cp::DeviceListWidget(&window);
  zvtest::NoDisks disks;
  DeviceListPanel panel{*widget, disks, nullptr};
  DioVolumeList volumes{};
};

TEST_F(DeviceListWidgetTest, ShowsTheCacheDevicesAndTheSelectedOnesDetails) {
  peer.Start();
  window.show();
  panel.Fill();
  QListWidget* list = List();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(0)->text(), "System Memory");
  EXPECT_EQ(list->item(1)->text(), "Backup (E:\\)");
  EXPECT_EQ(list->item(2)->text(), "F:\\");
  EXPECT_EQ(list->item(3)->text(), "Advanced Memory Cache");
  EXPECT_EQ(widget->SelectedItem(), 0);
  EXPECT_TRUE(Enabled(IDC_DEVICE_LIST_COMMAND));
  EXPECT_TRUE(Enabled(IDC_DEVICE_COMMAND));
  EXPECT_EQ(Text(IDC_DEVICE_TITLE), "System Memory (Active)");

  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  EXPECT_EQ(widget->SelectedItem(), 1);
  EXPECT_EQ(Text(IDC_DEVICE_TITLE), "Backup Hard disk (Active)");
  EXPECT_EQ(Text(IDC_DEVICE_CACHE_SIZE), "1536 MB");
  EXPECT_EQ(Text(IDC_DEVICE_READ_SPEED), "1757 KB/s Warning! Low speed!");
  EXPECT_TRUE(Shot("low-speed"));
  const int listWidth = ListWidth();

  peer.handlers.volumeInfo.RandomReadSpeed = 40'000'000;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
  EXPECT_EQ(Text(IDC_DEVICE_TITLE), "F:\\ Removable (Inactive)");
  EXPECT_EQ(Text(IDC_DEVICE_READ_SPEED), "39062 KB/s");
  EXPECT_TRUE(Shot("removable"));
  EXPECT_EQ(ListWidth(), listWidth) << "the list moved with the length of the details' texts";

  list->clearSelection();
  EXPECT_EQ(Text(IDC_DEVICE_TITLE), "None selected");
  EXPECT_FALSE(Enabled(IDC_DEVICE_COMMAND));
  EXPECT_TRUE(Shot("none-selected"));
  EXPECT_EQ(ListWidth(), listWidth);
}

TEST_F(DeviceListWidgetTest, ALongDeviceNameWrapsInsteadOfWideningTheWindow) {
  PutSlot(volumes, {1, u"\\Device\\HarddiskVolume2", u'E', u"Photographs and home videos", 20});
  window.resize(560, 300);  // room below for the lines the name takes
  peer.Start();
  window.show();
  panel.Fill();
  const int windowWidth = window.width();
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(List()->item(1)).center());
  ASSERT_EQ(Text(IDC_DEVICE_TITLE), "Photographs and home videos Hard disk (Active)");
  EXPECT_TRUE(Shot("long-name"));
  EXPECT_EQ(window.width(), windowWidth);
  auto* title = window.findChild<QLabel*>(QString::number(IDC_DEVICE_TITLE));
  EXPECT_LE(title->geometry().right(), widget->width()) << "the name runs past the window's edge";
  EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "the wrapped name is cut";
}

}  // namespace
