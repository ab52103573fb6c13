// Changes made to the source volumes behind the daemon's back: fanotify marks on the file systems that hold
// the volume directories report every changed file as (volume directory, inode), except changes the daemon
// made itself. Where fanotify is missing or refused (no CAP_SYS_ADMIN, a file system without file handles)
// the state says so, and the daemon relies on comparing file identities at open alone.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv {

struct SourceChange {
  enum What : unsigned {
    Content = 1,     // written
    Attributes = 2,  // mode, owner, times, size set
    Entries = 4,     // `name` came into or went out of `directory` (created, deleted, renamed)
    Removed = 8,     // the file itself was deleted or moved
    Overflow = 16,   // events were lost: anything on the volume may have changed (inode 0)
  };
  std::string volumeDirectory;  // as given to the watch
  ino_t inode = 0;              // the file; 0 when it is gone and could not be told
  ino_t directory = 0;          // Entries: the folder whose entries changed
  std::string name;             // Entries: the entry
  unsigned what = 0;
};

class SourceWatch {
 public:
  enum class State { Stopped, Watching, Unavailable };
  enum class Detail { None, NamesAndAttributes, WritesOnly };
  // Called on the watch's thread, one change at a time. It must not call back into the watch.
  using Callback = std::function<void(const SourceChange&)>;

  SourceWatch(std::vector<std::string> volumeDirectories, Callback callback);
  ~SourceWatch();  // stops
  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;

  // Marks the file systems of the volume directories and starts the thread. The directories are opened by
  // path: start before a view is mounted over its source directory. State Watching when at least one
  // volume is watched; Unavailable (with the reason) when none could be. Already started: no change.
  State Start();
  // Ends the thread and joins it; no callback runs once it returned.
  void Stop();

  State GetState() const;
  // NamesAndAttributes: writes, attribute changes, creations, deletions and renames (kernels with
  // FAN_REPORT_DFID_NAME); WritesOnly: writes alone (older kernels, where the event carries an open file).
  Detail GetDetail() const;
  bool Watches(const std::string& volumeDirectory) const;
  // Stops watching the volume and lets go of its directory, so that its file system can be unmounted.
  void Forget(const std::string& volumeDirectory);
  // Why a volume, or all of them, is not watched; empty when every volume is.
  std::string Problems() const;

 private:
  struct Volume {
    std::string directory;  // as given
    std::string canonical;  // for matching paths
    int fd = -1;
    std::uint64_t fsid = 0;
    bool watched = false;
  };

  // Open, Close and Forget run under m_lock; the thread reads what they set under it.
  bool Open(std::string& problems);
  void Run();
  void Handle(const struct FanotifyEvent& event);
  void HandleWithIdentifiers(const FanotifyEvent& event);
  void HandleWithFile(const FanotifyEvent& event);
  // A file with more names than the one a change came through (hard links) may be read through volumes that
  // name is not in: every other watched volume on its file system hears of the change too.
  static unsigned ChangeKinds(std::uint64_t mask);
  void ReportOtherNames(const Volume* holder, int fd, unsigned what);
  void ReportToVolumesOf(int fd, ino_t inode, const Volume* holder, unsigned what);
  void ReportOwnChange(const struct FanotifyEvent& event);
  const Volume* VolumeHolding(const std::string& path) const;
  int OpenHandle(const struct FanotifyRecord& record) const;
  void RouteLinkCountChange(const struct FanotifyRecord& object);
  void Close();

  const Callback m_callback;
  std::vector<Volume> m_volumes;
  int m_fanotify = -1;
  int m_stopFd = -1;
  pid_t m_self = 0;

  mutable std::mutex m_lock;  // the volumes' marks, the state and the thread; held while events are handled
  State m_state = State::Stopped;
  Detail m_detail = Detail::None;
  std::string m_problems;
  std::thread m_thread;
};

}  // namespace zv
