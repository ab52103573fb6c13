/*
 * Turns fanotify events into SourceChange callbacks. Start opens the descriptors and marks the
 * volumes, then a thread in Run reads buffers of events and passes them to Handle. An event that
 * carries an open file counts as a write; one that carries identifiers is resolved back to a
 * folder, a name and an inode. The path decides which volume is told, and a file with several hard
 * links is also told to the other volumes on its file system. Callbacks run with m_lock held, so
 * one that called back into the watch would deadlock.
 */
#include "platform/host/source_watch.h"

#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/host/fanotify_events.h"
#include "platform/host/mount_info.h"

namespace zv {

namespace {

constexpr int kWakeMs = 1000;  // the thread looks at the stop request at least this often

constexpr std::uint64_t kWrites = FAN_MODIFY | FAN_CLOSE_WRITE;
constexpr std::uint64_t kEntryEvents = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO;
constexpr std::uint64_t kSelfEvents = FAN_DELETE_SELF | FAN_MOVE_SELF;
// Without FAN_ONDIR the kernel would keep quiet about folders, such as a subfolder being created
// or removed.
constexpr std::uint64_t kAllEvents = kWrites | FAN_ATTRIB | kEntryEvents | kSelfEvents | FAN_ONDIR;

std::string Error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The kernel's link gives the path the file has now, not the one it was opened by. readlink adds
// no terminator, so the length it returns bounds the string; a failure gives an empty path.
std::string PathOfFd(int fd) {
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A failed fstat gives 0, which SourceChange reads as an inode that could not be told.
ino_t InodeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}


}  // namespace

SourceWatch::SourceWatch(std::vector<std::string> volumeDirectories, Callback callback) : m_callback(std::move(callback)) {
  // The list keeps its size from here on, so the Volume pointers passed between the methods stay
  // valid.
  for (std::string& directory : volumeDirectories) m_volumes.push_back(Volume{std::move(directory), {}, -1, 0, false});
}

SourceWatch::~SourceWatch() { Stop(); }

SourceWatch::State SourceWatch::GetState() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_state;
}

SourceWatch::Detail SourceWatch::GetDetail() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_detail;
}

// Compares with the directory as it was given, not with its canonical path.
bool SourceWatch::Watches(const std::string& volumeDirectory) const {
  std::lock_guard<std::mutex> g(m_lock);
  for (const Volume& v : m_volumes) {
    if (v.directory == volumeDirectory) return v.watched && m_state == State::Watching;
  }
  return false;
}

std::string SourceWatch::Problems() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_problems;
}

// Succeeds when at least one volume could be marked, with the failures of the others still
// collected in `problems`. On failure it may leave descriptors open, which Start hands to Close.
bool SourceWatch::Open(std::string& problems) {
  m_self = getpid();
  Detail detail = Detail::NamesAndAttributes;
  // Identifiers with directory and name (5.9 and later) tell every kind of change; without them the kernel
  // hands over an open file, which only the write events allow.
  m_fanotify = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME | FAN_REPORT_FID,
                             O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  // EINVAL means that the kernel does not know the report flags. Other errors, such as a missing
  // privilege, would meet the second call too and are reported as they are.
  if (m_fanotify < 0 && errno == EINVAL) {
    detail = Detail::WritesOnly;
    m_fanotify = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  }
  if (m_fanotify < 0) {
    problems = Error("fanotify", errno);
    return false;
  }
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stopFd < 0) {
    problems = Error("eventfd", errno);
    return false;
  }

  const std::uint64_t mask = detail == Detail::WritesOnly ? kWrites : kAllEvents;
  bool any = false;
  for (Volume& v : m_volumes) {
    char canonical[PATH_MAX];
    struct statfs fs {};
    if (realpath(v.directory.c_str(), canonical) == nullptr ||
        (v.fd = open(canonical, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 || fstatfs(v.fd, &fs) != 0) {
      problems += (problems.empty() ? "" : "; ") + Error(v.directory, errno);
      continue;
    }
    v.canonical = canonical;
    // The same id comes with each identifier record, and OpenHandle compares the two to find a
    // directory on the right file system.
    std::memcpy(&v.fsid, &fs.f_fsid, sizeof v.fsid);
    // The whole file system where the kernel allows it, else the mount, else writes alone on the mount.
    const struct { unsigned flags; std::uint64_t mask; } tries[] = {
        {FAN_MARK_FILESYSTEM, mask}, {FAN_MARK_MOUNT, mask}, {FAN_MARK_MOUNT, kWrites}};
    int error = 0;
    for (const auto& t : tries) {
      if (fanotify_mark(m_fanotify, FAN_MARK_ADD | t.flags, t.mask, v.fd, nullptr) == 0) {
        v.watched = true;
        break;
      }
      // The errno of the last attempt is the one reported when all three fail.
      error = errno;
    }
    if (!v.watched) problems += (problems.empty() ? "" : "; ") + Error(v.directory, error);
    any = any || v.watched;
  }
  m_detail = detail;
  return any;
}

// Tests each descriptor, so it also clears up after an Open that stopped halfway. After a
// successful Start it must wait until the thread is joined, because Run polls these descriptors
// without the lock.
void SourceWatch::Close() {
  m_detail = Detail::None;
  for (Volume& v : m_volumes) {
    if (v.fd >= 0) close(v.fd);
    v.fd = -1;
    v.watched = false;
  }
  if (m_fanotify >= 0) close(m_fanotify);
  if (m_stopFd >= 0) close(m_stopFd);
  m_fanotify = m_stopFd = -1;
}

SourceWatch::State SourceWatch::Start() {
  std::lock_guard<std::mutex> g(m_lock);
  // A joinable thread means already started. After Unavailable or Stop there is none, so Start
  // tries again from the beginning.
  if (m_thread.joinable()) return m_state;
  std::string problems;
  const bool watching = Open(problems);
  if (!watching) Close();
  m_problems = problems;
  m_state = watching ? State::Watching : State::Unavailable;
  if (watching) m_thread = std::thread([this] { Run(); });
  return m_state;
}

void SourceWatch::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_thread.joinable()) return;
    const std::uint64_t one = 1;
    // Makes the eventfd readable, which ends the thread's poll at once instead of after up to
    // kWakeMs.
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
    thread = std::move(m_thread);
  }
  // Joined outside the lock: Run takes m_lock to handle events, so waiting for it with the lock
  // held would deadlock.
  thread.join();
  std::lock_guard<std::mutex> g(m_lock);
  Close();
  m_state = State::Stopped;
}

void SourceWatch::Forget(const std::string& volumeDirectory) {
  std::lock_guard<std::mutex> g(m_lock);
  for (Volume& v : m_volumes) {
    if (v.directory != volumeDirectory) continue;
    // Its marks go with the file system's unmount; events that still come find no volume.
    if (v.fd >= 0) close(v.fd);
    // With the flag cleared too, neither the path lookup nor the handle lookup picks this volume
    // again until a new Open.
    v.fd = -1;
    v.watched = false;
  }
}

void SourceWatch::Run() {
  alignas(fanotify_event_metadata) std::uint8_t buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_fanotify, POLLIN, 0}};
    const int ready = poll(fds, 2, kWakeMs);
    if (ready < 0 && errno != EINTR) return;
    // Looked at before the events, so a stop does not wait for those still queued.
    if (fds[0].revents != 0) return;
    if (ready <= 0 || fds[1].revents == 0) continue;
    // One buffer per wake: under a steady stream of events a stop must still be seen.
    const ssize_t n = read(m_fanotify, buffer, sizeof buffer);
    // The descriptor is non-blocking: an empty queue gives -1 and leads back to poll.
    if (n <= 0) continue;
    std::lock_guard<std::mutex> g(m_lock);
    for (const FanotifyEvent& event : ParseFanotifyBuffer(buffer, static_cast<std::size_t>(n))) {
      if (event.mask != 0) Handle(event);
      // An event's open file belongs to the reader, so it is closed even when the event was not
      // handled; otherwise each write would use up a descriptor.
      if (event.fd >= 0) close(event.fd);
    }
  }
}

// Volumes may be nested, so the longest matching directory wins: for /data/photos/a.jpg, /data (5
// characters) and /data/photos (12) both match and the second is returned. The result is nullptr
// when no watched volume holds the path.
const SourceWatch::Volume* SourceWatch::VolumeHolding(const std::string& path) const {
  const Volume* holder = nullptr;
  for (const Volume& v : m_volumes) {
    if (!v.watched || !PathIsAtOrBelow(path, v.canonical)) continue;
    if (!holder || v.canonical.size() > holder->canonical.size()) holder = &v;
  }
  return holder;
}

void SourceWatch::Handle(const FanotifyEvent& event) {
  if (event.mask & FAN_Q_OVERFLOW) {
    // All volumes share one fanotify queue, so the lost events may have concerned any of them.
    for (const Volume& v : m_volumes) {
      if (v.watched) m_callback(SourceChange{v.directory, 0, 0, {}, SourceChange::Overflow});
    }
    return;
  }
  if (event.pid == m_self) {
    // The view's own volume knows of its writes; a file with another name in another volume is not told.
    ReportOwnChange(event);
    return;
  }
  if (event.fd >= 0) {
    HandleWithFile(event);
  } else {
    HandleWithIdentifiers(event);
  }
}

void SourceWatch::HandleWithFile(const FanotifyEvent& event) {
  const Volume* v = VolumeHolding(PathOfFd(event.fd));
  // Without identifiers the marks ask for write events alone, so the change is always Content.
  if (v) m_callback(SourceChange{v->directory, InodeOf(event.fd), 0, {}, SourceChange::Content});
  ReportOtherNames(v, event.fd, SourceChange::Content);
}

void SourceWatch::ReportOtherNames(const Volume* holder, int fd, unsigned what) {
  struct stat st {};
  // Folders are left out because their link count can include subfolders and does not show other
  // names. A regular file with one link has no other volume to tell.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return;
  ReportToVolumesOf(fd, st.st_ino, holder, what);
}

// Goes by file system and inode alone, so a volume may hear of a file that it has no name for.
// `holder` is skipped because its change is reported elsewhere or already known; nullptr skips
// none.
void SourceWatch::ReportToVolumesOf(int fd, ino_t inode, const Volume* holder, unsigned what) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return;
  std::uint64_t fsid = 0;
  std::memcpy(&fsid, &fs.f_fsid, sizeof fsid);
  for (const Volume& v : m_volumes) {
    if (v.watched && &v != holder && v.fsid == fsid) m_callback(SourceChange{v.directory, inode, 0, {}, what});
  }
}

// Tells the other volumes of a hard-linked file that the daemon wrote. If the file has one name in
// volume A and one in B on the same file system, a write through A is reported to B and not to A.
void SourceWatch::ReportOwnChange(const FanotifyEvent& event) {
  if (event.fd >= 0) {
    struct stat st {};
    if (fstat(event.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink >= 2)
      ReportToVolumesOf(event.fd, st.st_ino, VolumeHolding(PathOfFd(event.fd)), SourceChange::Content);
    return;
  }
  const FanotifyRecord* place = nullptr;
  const FanotifyRecord* object = nullptr;
  for (const FanotifyRecord& r : event.records) {
    if (r.type == FanotifyRecord::Type::DirectoryAndName) place = &r;
    if (r.type == FanotifyRecord::Type::Object) object = &r;
  }
  // Needs both records: the object to open the file, the place to find which volume to leave out.
  // Created, deleted or moved entries do not change the file's bytes and end here.
  if (!place || !object || (event.mask & (kEntryEvents | kSelfEvents))) return;
  if (!(event.mask & (kWrites | FAN_ATTRIB))) return;
  const UniqueFd file(OpenHandle(*object));
  struct stat st {};
  if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return;
  const UniqueFd directory(OpenHandle(*place));
  if (directory.get() < 0) return;
  const Volume* holder = VolumeHolding(PathOfFd(directory.get()) + "/" + place->name);
  ReportToVolumesOf(file.get(), st.st_ino, holder, ChangeKinds(event.mask));
}

// Any watched volume on the record's file system serves as the starting point for opening the
// handle. The caller owns the descriptor; -1 means that the handle is too short, no volume matches
// or the file is gone.
int SourceWatch::OpenHandle(const FanotifyRecord& record) const {
  if (record.handle.size() < sizeof(file_handle)) return -1;
  for (const Volume& v : m_volumes) {
    if (!v.watched || v.fsid != record.fsid) continue;
    // open_by_handle_at wants an aligned struct file_handle.
    std::vector<std::uint64_t> aligned((record.handle.size() + 7) / 8);
    // A 20-byte handle gets (20 + 7) / 8 = 3 words, 24 bytes, so rounding up keeps its tail.
    std::memcpy(aligned.data(), record.handle.data(), record.handle.size());
    // O_PATH is enough, since the callers read status, path and names but no contents.
    return open_by_handle_at(v.fd, reinterpret_cast<file_handle*>(aligned.data()), O_PATH | O_CLOEXEC);
  }
  return -1;
}

void SourceWatch::RouteLinkCountChange(const FanotifyRecord& object) {
  const UniqueFd file(OpenHandle(object));
  struct stat st {};
  if (file.get() < 0 || fstat(file.get(), &st) != 0) return;
  if (st.st_nlink != 0) {
    // A name came or went: a change made through a name that is gone by now reached no other name's volume.
    if (S_ISREG(st.st_mode)) ReportToVolumesOf(file.get(), st.st_ino, nullptr, SourceChange::Content);
    return;
  }
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path = PathOfFd(file.get());
  // The kernel adds this ending to the link of a file without a name; it is cut off so that the
  // path is the one the file last had.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  if (const Volume* v = VolumeHolding(path))
    m_callback(SourceChange{v->directory, st.st_ino, 0, {}, SourceChange::Removed});
}

// One event can carry several bits, and each group adds its own kind: a write with an attribute
// change gives 1 | 2 = 3. FAN_ONDIR alone gives 0.
unsigned SourceWatch::ChangeKinds(std::uint64_t mask) {
  unsigned what = 0;
  if (mask & kWrites) what |= SourceChange::Content;
  if (mask & FAN_ATTRIB) what |= SourceChange::Attributes;
  if (mask & kEntryEvents) what |= SourceChange::Entries;
  if (mask & kSelfEvents) what |= SourceChange::Removed;
  return what;
}

// Finds the folder from its handle, the volume from folder and name, and the inode from the object
// or, failing that, from the name. Volumes that hold other hard links are told on the way, before
// the volume of the name itself.
void SourceWatch::HandleWithIdentifiers(const FanotifyEvent& event) {
  const FanotifyRecord* place = nullptr;
  const FanotifyRecord* object = nullptr;
  for (const FanotifyRecord& r : event.records) {
    if (r.type == FanotifyRecord::Type::DirectoryAndName) place = &r;
    if (r.type == FanotifyRecord::Type::Object) object = &r;
  }
  if (!place) {
    // A link count that changed is told with the file alone: a hard link made or removed, a file deleted while a
    // program holds it open.
    if (object && (event.mask & FAN_ATTRIB)) RouteLinkCountChange(*object);
    return;
  }
  // A folder that is gone takes its changes with it.
  const UniqueFd directory(OpenHandle(*place));
  if (directory.get() < 0) return;
  const std::string folder = PathOfFd(directory.get());
  // The name "." stands for the folder itself, so its own path is matched rather than a path below
  // it.
  const bool itself = place->name == ".";
  const Volume* v = VolumeHolding(itself ? folder : folder + "/" + place->name);

  // The volume may be missing here: the name can lie outside all of them while another link of the
  // file is inside one.
  SourceChange change{v ? v->directory : std::string(), 0, 0, {}, ChangeKinds(event.mask)};
  if (change.what == 0) return;

  if (change.what & SourceChange::Entries) {
    change.directory = InodeOf(directory.get());
    change.name = place->name;
  }
  // The object's own identifier when it still opens; else what the name leads to now.
  if (object && !(event.mask & kEntryEvents)) {
    const UniqueFd file(OpenHandle(*object));
    if (file.get() >= 0) {
      change.inode = InodeOf(file.get());
      ReportOtherNames(v, file.get(), change.what);
    }
  }
  if (!v) return;
  // A name that went away, or a file that was itself deleted or moved, may lead to another file by now.
  const bool nameLeadsToIt = (event.mask & (kWrites | FAN_ATTRIB | FAN_CREATE | FAN_MOVED_TO)) != 0 &&
                             (event.mask & kSelfEvents) == 0;
  // After a rename from a to b, the event for b looks up the inode that b has now, while one for a
  // alone keeps inode 0 and reports the folder's change. A symbolic link is not followed, so its
  // own inode is told.
  if (change.inode == 0 && nameLeadsToIt) {
    struct stat st {};
    if (itself) {
      change.inode = InodeOf(directory.get());
    } else if (fstatat(directory.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      change.inode = st.st_ino;
    }
  }
  m_callback(change);
}

}  // namespace zv
