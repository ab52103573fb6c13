/*
 * Checks that work posted from another thread runs later on the UI thread, in posting order, and
 * that destroying the poster drops what still waits. Posted work needs a running event loop, so
 * the tests pump events themselves through ProcessEventsUntil. The vectors need no lock because
 * the posted work and the checks share the UI thread.
 */
#include "ui/qt/qt_ui_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

// Runs the event loop until `done` or 10 s have passed.
template <typename Done>
bool ProcessEventsUntil(Done done) {
  const QDeadlineTimer deadline(10000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more, so work finished in the last pass counts even if the time ran out meanwhile.
  return done();
}

TEST(QtUiThreadPoster, RunsWorkPostedFromWorkersOnTheUiThreadInOrder) {
  zv::ui::QtUiThreadPoster poster;
  std::vector<int> ran;
  std::vector<QThread*> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      poster.Post([&ran, &threads, i] {
        ran.push_back(i);
        threads.push_back(QThread::currentThread());
      });
    }
  });
  worker.join();
  EXPECT_TRUE(ran.empty());  // nothing runs before the UI thread takes its events
  ASSERT_TRUE(ProcessEventsUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(QtUiThreadPoster, DropsWorkStillWaitingWhenItIsDestroyed) {
  bool ran = false;
  {
    zv::ui::QtUiThreadPoster poster;
    poster.Post([&ran] { ran = true; });
  }
  // Its work is posted after the dropped work, so once it has run, the earlier work would have had
  // its turn too.
  zv::ui::QtUiThreadPoster marker;
  bool markerRan = false;
  marker.Post([&markerRan] { markerRan = true; });
  ASSERT_TRUE(ProcessEventsUntil([&] { return markerRan; }));
  EXPECT_FALSE(ran);
}

}  // namespace
