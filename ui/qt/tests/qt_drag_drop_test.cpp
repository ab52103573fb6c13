/*
 * Checks how a drag source's file list becomes Qt MIME data, and how drop effects and Qt drop
 * actions convert into each other. SetFiles has to come first: MakeDragMimeData gives null for a
 * source that was never given a list. Without a list the Qt drag loop also refuses to start.
 */
#include "ui/qt/qt_drag_drop.h"

#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace zv::ui;

TEST(QtDragDrop, DropTargetsGetTheFilesAsFileUrls) {
  CDragDropSource source;
  EXPECT_EQ(MakeDragMimeData(source), nullptr);

  // The second path holds a space and Cyrillic letters, which a URL may percent-encode, so it is
  // compared after toLocalFile has decoded it.
  const std::vector<std::u16string> paths{u"/usr/bin/gimp", u"/opt/\u0444\u0430\u0439\u043B 2/run"};
  ASSERT_TRUE(source.SetFiles(paths));
  const std::unique_ptr<QMimeData> mime = MakeDragMimeData(source);
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->hasFormat(QStringLiteral("text/uri-list")));
  const QList<QUrl> urls = mime->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_EQ(urls[0], QUrl(QStringLiteral("file:///usr/bin/gimp")));
  EXPECT_EQ(urls[1].toLocalFile().toStdU16String(), paths[1]);
  EXPECT_TRUE(mime->data(QStringLiteral("text/uri-list")).startsWith("file:///usr/bin/gimp\r\n"));

  // An empty list still counts as set: the MIME object exists and holds no URLs, unlike the null
  // before the first SetFiles.
  ASSERT_TRUE(source.SetFiles({}));
  EXPECT_TRUE(MakeDragMimeData(source)->urls().isEmpty());
}

TEST(QtDragDrop, EffectsAndQtDropActionsMatch) {
  EXPECT_EQ(ToDropActions(DROPEFFECT_COPY), Qt::DropActions(Qt::CopyAction));
  EXPECT_EQ(ToDropActions(DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK),
            Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  EXPECT_EQ(ToDropActions(DROPEFFECT_NONE), Qt::DropActions(Qt::IgnoreAction));
  EXPECT_EQ(FromDropAction(Qt::CopyAction), DROPEFFECT_COPY);
  EXPECT_EQ(FromDropAction(Qt::MoveAction), DROPEFFECT_MOVE);
  EXPECT_EQ(FromDropAction(Qt::LinkAction), DROPEFFECT_LINK);
  EXPECT_EQ(FromDropAction(Qt::IgnoreAction), DROPEFFECT_NONE);
}

TEST(QtDragDrop, NoDragStartsWithoutFiles) {
  QWidget widget;
  QtDragDropLoop loop(widget);
  CDragDropSource source;
  // An arbitrary start value shows that a refused drag leaves the caller's effect unwritten.
  DWORD effect = 99;
  EXPECT_EQ(source.DoDragDrop(loop, DROPEFFECT_COPY, &effect), E_FAIL);
  EXPECT_EQ(effect, 99u);
  EXPECT_TRUE(widget.findChildren<QObject*>().isEmpty()) << "no drag object was made";
}

}  // namespace
