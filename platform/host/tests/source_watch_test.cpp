#include "platform/host/source_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

using zv::SourceChange;
using zv::SourceWatch;

namespace {

class Changes {
 public:
  SourceWatch::Callback Callback() {
    return [this](const SourceChange& c) {
      std::unique_lock<std::mutex> lk(m_lock);
      m_seen.push_back(c);
      m_changed.notify_all();
      if (m_gate != 0 && c.inode == m_gate && !m_released) {
        m_changed.wait_for(lk, std::chrono::seconds(20), [this] { return m_released; });
      }
    };
  }
  // The watch's thread stops at the first change of `inode` until Release (bounded), so that the changes made
  // meanwhile wait in the kernel's queue, where alike ones are merged.
  void HoldAt(ino_t inode) {
    std::lock_guard<std::mutex> g(m_lock);
    m_gate = inode;
  }
  void Release() {
    std::lock_guard<std::mutex> g(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  // Waits (bounded) for a change that `match` accepts; every change seen before it is in *before.
  bool WaitFor(const std::function<bool(const SourceChange&)>& match, std::vector<SourceChange>* before = nullptr) {
    std::unique_lock<std::mutex> lk(m_lock);
    std::size_t found = 0;
    const bool ok = m_changed.wait_for(lk, std::chrono::seconds(20), [&] {
      for (found = 0; found < m_seen.size(); ++found) {
        if (match(m_seen[found])) return true;
      }
      return false;
    });
    if (before) before->assign(m_seen.begin(), m_seen.begin() + static_cast<std::ptrdiff_t>(found));
    return ok;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<SourceChange> m_seen;
  ino_t m_gate = 0;
  bool m_released = false;
};

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another process does the writing: the watch leaves out the changes of its own process.
void WriteFromChild(const std::string& path, const char* text) {
  zvtest::ChildProcess child([&] {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    return out.good() ? 0 : 1;
  });
  ASSERT_EQ(child.Wait(), 0);
}

void WriteHere(const std::string& path, const char* text) { std::ofstream(path, std::ios::binary | std::ios::app) << text; }

struct Watched {
  zvtest::TempDir dir{"source"};
  std::string volume = std::filesystem::canonical(dir.path()).string();
  Changes changes;
  SourceWatch watch{{volume}, changes.Callback()};
};

}  // namespace

TEST(SourceWatch, ReportsWritesOfOthersWithTheInode) {
  Watched w;
  const std::string file = w.volume + "/data.bin";
  WriteHere(file, "old");
  if (w.watch.Start() != SourceWatch::State::Watching) GTEST_SKIP() << "no fanotify here: " << w.watch.Problems();
  EXPECT_TRUE(w.watch.Watches(w.volume));
  EXPECT_TRUE(w.watch.Problems().empty()) << w.watch.Problems();

  const ino_t inode = InodeOf(file);
  WriteFromChild(file, "new");
  EXPECT_TRUE(w.changes.WaitFor([&](const SourceChange& c) {
    return c.volumeDirectory == w.volume && c.inode == inode && (c.what & SourceChange::Content);
  }));

  // Our own write comes before the child's marker, so it would have been seen by then.
  const std::string own = w.volume + "/own.bin";
  WriteHere(own, "x");
  const ino_t ownInode = InodeOf(own);
  const std::string marker = w.volume + "/marker";
  WriteFromChild(marker, "m");
  std::vector<SourceChange> before;
  ASSERT_TRUE(w.changes.WaitFor(
      [&](const SourceChange& c) { return c.inode == InodeOf(marker) && (c.what & SourceChange::Content); },
      &before));
  for (const SourceChange& c : before) EXPECT_NE(c.inode, ownInode) << "the daemon's own write was reported";

  w.watch.Stop();
  EXPECT_EQ(w.watch.GetState(), SourceWatch::State::Stopped);
}

TEST(SourceWatch, ReportsNamesAndLeavesOutOtherFolders) {
  Watched w;
  zvtest::TempDir outside("elsewhere");
  if (w.watch.Start() != SourceWatch::State::Watching) GTEST_SKIP() << "no fanotify here: " << w.watch.Problems();
  if (w.watch.GetDetail() != SourceWatch::Detail::NamesAndAttributes) {
    GTEST_SKIP() << "this kernel reports writes only";
  }
  const ino_t folder = InodeOf(w.volume);

  const std::string created = w.volume + "/created";
  WriteFromChild(outside / "other", "o");  // same file system, not the volume
  WriteFromChild(created, "c");
  std::vector<SourceChange> before;
  EXPECT_TRUE(w.changes.WaitFor(
      [&](const SourceChange& c) {
        return (c.what & SourceChange::Entries) && c.name == "created" && c.directory == folder &&
               c.inode == InodeOf(created);
      },
      &before));
  for (const SourceChange& c : before) {
    EXPECT_NE(c.name, "other");
    EXPECT_NE(c.inode, InodeOf(outside / "other"));
  }

  zvtest::ChildProcess remover([&] { return unlink(created.c_str()) == 0 ? 0 : 1; });
  ASSERT_EQ(remover.Wait(), 0);
  EXPECT_TRUE(w.changes.WaitFor([&](const SourceChange& c) {
    return (c.what & SourceChange::Entries) && c.name == "created" && c.directory == folder && c.inode == 0;
  }));

  zvtest::ChildProcess chmodder([&] { return chmod(w.volume.c_str(), 0750) == 0 ? 0 : 1; });
  ASSERT_EQ(chmodder.Wait(), 0);
  EXPECT_TRUE(w.changes.WaitFor(
      [&](const SourceChange& c) { return (c.what & SourceChange::Attributes) && c.inode == folder; }));
}

TEST(SourceWatch, SaysWhichVolumesItCannotWatch) {
  zvtest::TempDir dir("source");
  const std::string missing = dir / "missing";
  Changes changes;
  SourceWatch none({missing}, changes.Callback());
  EXPECT_EQ(none.Start(), SourceWatch::State::Unavailable);
  EXPECT_NE(none.Problems().find(missing), std::string::npos) << none.Problems();
  EXPECT_FALSE(none.Watches(missing));
  none.Stop();

  SourceWatch some({dir.path(), missing}, changes.Callback());
  const SourceWatch::State state = some.Start();
  if (state == SourceWatch::State::Unavailable) GTEST_SKIP() << "no fanotify here: " << some.Problems();
  EXPECT_EQ(state, SourceWatch::State::Watching);
  EXPECT_TRUE(some.Watches(dir.path()));
  EXPECT_FALSE(some.Watches(missing));
  EXPECT_NE(some.Problems().find(missing), std::string::npos) << some.Problems();
  EXPECT_EQ(some.Start(), SourceWatch::State::Watching);  // a second start changes nothing
}

// The watch remembers where the folders of changes lie. A folder moved into the volume, on its own or with the
// folder above it, by another program or by the daemon itself, has the changes of its files reported from then on.
TEST(SourceWatch, FollowsFoldersMovedIntoTheVolume) {
  struct Case {
    const char* what;
    bool withFolderAbove;
    bool byItself;
  };
  const Case cases[] = {{"the folder", false, false},
                        {"the folder above", true, false},
                        {"the folder, by the watch's own process", false, true},
                        {"the folder above, by the watch's own process", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w;
    zvtest::TempDir outside("elsewhere");  // the same file system, not the volume
    if (w.watch.Start() != SourceWatch::State::Watching) GTEST_SKIP() << "no fanotify here: " << w.watch.Problems();
    if (w.watch.GetDetail() != SourceWatch::Detail::NamesAndAttributes) {
      GTEST_SKIP() << "this kernel reports writes only";
    }
    const std::string above = outside / "above";
    const std::string folder = above + "/folder";
    ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteHere(folder + "/data.bin", "old");

    // A change in the folder while it lies outside; the marker's tells that the watch has seen it.
    WriteFromChild(folder + "/data.bin", "outside");
    const std::string marker = w.volume + "/marker";
    WriteFromChild(marker, "m");
    ASSERT_TRUE(w.changes.WaitFor([&](const SourceChange& seen) {
      return seen.inode == InodeOf(marker) && (seen.what & SourceChange::Content);
    }));

    const std::string from = c.withFolderAbove ? above : folder;
    const std::string to = w.volume + "/moved";
    if (c.byItself) {
      ASSERT_EQ(rename(from.c_str(), to.c_str()), 0);
    } else {
      zvtest::ChildProcess mover([&] { return rename(from.c_str(), to.c_str()) == 0 ? 0 : 1; });
      ASSERT_EQ(mover.Wait(), 0);
    }
    const std::string file = to + (c.withFolderAbove ? "/folder/data.bin" : "/data.bin");
    WriteFromChild(file, "inside");
    EXPECT_TRUE(w.changes.WaitFor([&](const SourceChange& seen) {
      return seen.volumeDirectory == w.volume && seen.inode == InodeOf(file) && (seen.what & SourceChange::Content);
    }));
  }
}

// What a queue of changes holds when the watch reads it late: a write merged into an event from before its folder
// moved into the volume, and a write through a hard link that is gone again.
TEST(SourceWatch, ChangesQueuedWhileTheWatchIsBusyReachTheVolume) {
  struct Case {
    const char* what;
    // Run by another process while the watch is held; gives the file whose change the volume must hear of.
    std::function<std::string(const std::string& volume, const std::string& outside)> change;
  };
  const Case cases[] = {
      {"a folder moved into the volume between two writes",
       [](const std::string& volume, const std::string& outside) {
         const std::string folder = outside + "/folder";
         zvtest::ChildProcess child([&] {
           { std::ofstream(folder + "/data.bin", std::ios::binary | std::ios::app) << "1"; }
           if (rename(folder.c_str(), (volume + "/moved").c_str()) != 0) return 1;
           { std::ofstream(volume + "/moved/data.bin", std::ios::binary | std::ios::app) << "2"; }
           return 0;
         });
         EXPECT_EQ(child.Wait(), 0);
         return volume + "/moved/data.bin";
       }},
      {"a write through a hard link outside, removed at once",
       [](const std::string& volume, const std::string& outside) {
         const std::string file = volume + "/linked.bin";
         const std::string link = outside + "/link";
         zvtest::ChildProcess child([&] {
           if (::link(file.c_str(), link.c_str()) != 0) return 1;
           { std::ofstream(link, std::ios::binary | std::ios::app) << "new"; }
           return unlink(link.c_str()) == 0 ? 0 : 1;
         });
         EXPECT_EQ(child.Wait(), 0);
         return file;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w;
    zvtest::TempDir outside("elsewhere");  // the same file system, not the volume
    if (w.watch.Start() != SourceWatch::State::Watching) GTEST_SKIP() << "no fanotify here: " << w.watch.Problems();
    if (w.watch.GetDetail() != SourceWatch::Detail::NamesAndAttributes) {
      GTEST_SKIP() << "this kernel reports writes only";
    }
    ASSERT_EQ(mkdir((outside / "folder").c_str(), 0700), 0);
    WriteHere(outside / "folder/data.bin", "old");
    WriteHere(w.volume + "/linked.bin", "old");
    // A change in the folder while it lies outside, seen before the watch is held.
    WriteFromChild(outside / "folder/data.bin", "outside");
    const std::string gate = w.volume + "/gate";
    WriteHere(gate, "g");
    w.changes.HoldAt(InodeOf(gate));
    WriteFromChild(gate, "g");
    ASSERT_TRUE(w.changes.WaitFor([&](const SourceChange& seen) { return seen.inode == InodeOf(gate); }));

    const std::string file = c.change(w.volume, outside.path());
    const ino_t inode = InodeOf(file);
    w.changes.Release();
    EXPECT_TRUE(w.changes.WaitFor([&](const SourceChange& seen) {
      return seen.volumeDirectory == w.volume && seen.inode == inode && (seen.what & SourceChange::Content);
    }));
  }
}

// The daemon's own writes go through a volume's view, whose filter knows of them; a file that also has a name in
// another volume must still reach that one.
TEST(SourceWatch, OwnWritesReachTheOtherVolumesThatNameTheFile) {
  zvtest::TempDir first("first");
  zvtest::TempDir second("second");
  const std::string a = std::filesystem::canonical(first.path()).string();
  const std::string b = std::filesystem::canonical(second.path()).string();
  Changes changes;
  SourceWatch watch({a, b}, changes.Callback());
  if (watch.Start() != SourceWatch::State::Watching) GTEST_SKIP() << "no fanotify here: " << watch.Problems();
  const std::string file = a + "/shared.bin";
  WriteHere(file, "old");
  ASSERT_EQ(::link(file.c_str(), (b + "/shared.bin").c_str()), 0);
  const ino_t inode = InodeOf(file);

  WriteHere(file, "new");
  std::vector<SourceChange> before;
  EXPECT_TRUE(changes.WaitFor(
      [&](const SourceChange& c) {
        return c.volumeDirectory == b && c.inode == inode && (c.what & SourceChange::Content);
      },
      &before));
  for (const SourceChange& c : before) EXPECT_NE(c.volumeDirectory, a) << "its own volume's filter saw the write";
  watch.Stop();
}
