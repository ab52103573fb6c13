// Mounting, serving and unmounting a FUSE view.
#include "platform/host/fuse_view.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/host/fuse_view_locks.h"
#include "platform/host/fuse_view_state.h"

namespace zv {

namespace {

// The connection number of the view mounted on `mountpoint` (the minor of its device), read from the mount
// table so that the mount itself is never touched; -1 when it is not found.
long ConnectionOf(const std::string& mountpoint) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  long found = -1;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const auto separator = line.find(" - ");
    if (point != mountpoint || separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    const auto colon = device.find(':');
    if (type == kFuseViewType && colon != std::string::npos) found = std::stol(device.substr(colon + 1));
  }
  return found;
}

void AbortConnection(long connection) {
  if (connection < 0) return;
  const std::string path = "/sys/fs/fuse/connections/" + std::to_string(connection) + "/abort";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, "1", 1);
  ::close(fd);
}

// Drops the node's pages and attributes in the kernel; a node the kernel no longer holds needs nothing.
NTSTATUS InvalidateNode(fuse_session* session, std::uint64_t node) {
  const int result = fuse_lowlevel_notify_inval_inode(session, node, 0, 0);
  return result == 0 || result == -ENOENT ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace

struct FuseView::Session {
  std::unique_ptr<FuseViewState> state;
  fuse_session* session = nullptr;
  std::string mountpoint;
  long connection = -1;
  std::thread loop;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;

  bool WaitEnded(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> g(lock);
    return ended.wait_for(g, wait, [this] { return done; });
  }
};

FuseView::FuseView(FuseViewOptions options) : m_options(options) {}

FuseView::~FuseView() { Stop(); }

bool FuseView::Running() const { return m_session != nullptr; }

NTSTATUS FuseView::Start(const std::string& mountpoint, std::u16string_view volumeDeviceName) {
  if (m_session != nullptr) return STATUS_INVALID_DEVICE_STATE;
  // The mount table names mounts by their canonical path; resolved before anything is mounted there.
  char* resolved = ::realpath(mountpoint.c_str(), nullptr);
  if (resolved == nullptr) return STATUS_OBJECT_PATH_NOT_FOUND;
  const std::string target = resolved;
  std::free(resolved);
  auto session = std::make_unique<Session>();
  session->state = std::make_unique<FuseViewState>(std::u16string(volumeDeviceName), m_options);
  ViewSpace space;
  NTSTATUS status = session->state->Volume.Space(&space);
  if (!NT_SUCCESS(status)) return status;
  if (space.SectorBytes > session->state->Alignment) session->state->Alignment = space.SectorBytes;
  FILE_STAT_LX_INFORMATION root{};
  status = session->state->Volume.StatPath("", &root);
  if (!NT_SUCCESS(status)) return status;
  session->state->Nodes.SetRootFile(static_cast<ULONGLONG>(root.FileId.QuadPart));

  std::string options = "default_permissions,fsname=zenvaro,subtype=zenvaro";
  if (::geteuid() == 0) options += ",allow_other";  // the view is for every user; the kernel checks permissions
  std::vector<std::string> argText = {"zenvar", "-o", options};
  std::vector<char*> argv;
  for (auto& arg : argText) argv.push_back(arg.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session->session = fuse_session_new(&args, &FuseViewOperations(), sizeof(fuse_lowlevel_ops), session->state.get());
  fuse_opt_free_args(&args);  // what the session parsed from them it keeps
  if (session->session == nullptr) return STATUS_UNSUCCESSFUL;
  if (fuse_session_mount(session->session, target.c_str()) != 0) {
    fuse_session_destroy(session->session);
    return STATUS_UNSUCCESSFUL;
  }
  session->mountpoint = target;
  session->connection = ConnectionOf(target);
  Session* running = session.get();
  session->loop = std::thread([running] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_session_loop_mt(running->session, config);
    fuse_loop_cfg_destroy(config);
    std::lock_guard<std::mutex> g(running->lock);
    running->done = true;
    running->ended.notify_all();
  });
  m_session = std::move(session);
  return STATUS_SUCCESS;
}

NTSTATUS FuseView::StopUnlessBusy() {
  if (m_session == nullptr) return STATUS_SUCCESS;
  if (::umount2(m_session->mountpoint.c_str(), UMOUNT_NOFOLLOW) != 0 && errno == EBUSY) return STATUS_DEVICE_BUSY;
  // The unmount ended the connection, and the session sees that: it does not unmount again.
  return Stop();
}

NTSTATUS FuseView::Stop() {
  if (m_session == nullptr) return STATUS_SUCCESS;
  Session& s = *m_session;
  fuse_session_exit(s.session);
  fuse_session_unmount(s.session);  // a lazy unmount: the connection ends once the kernel lets go of the mount
  bool ended = s.WaitEnded(m_options.StopWait);
  if (!ended) {
    AbortConnection(s.connection);
    ended = s.WaitEnded(m_options.StopWait);
  }
  if (!ended) {
    // The loop is still inside the session: both stay with the process rather than be freed under it.
    s.loop.detach();
    (void)m_session.release();
    return STATUS_TIMEOUT;
  }
  s.loop.join();
  AnswerLockWaiters(*s.state);
  s.state->ReleaseAll();  // opens whose release the kernel never sent
  fuse_session_destroy(s.session);
  m_session.reset();
  return STATUS_SUCCESS;
}

NTSTATUS FuseView::InvalidateFile(ULONGLONG fileIndex) {
  if (m_session == nullptr) return STATUS_INVALID_DEVICE_STATE;
  FuseViewState& state = *m_session->state;
  const auto node = state.Nodes.NodeOfFile(fileIndex);
  if (!node) return STATUS_SUCCESS;  // the kernel holds nothing of it
  state.Nodes.WithPolicy(*node, [](PageCachePolicy& policy) { policy.Forget(); });
  return InvalidateNode(m_session->session, *node);
}

NTSTATUS FuseView::InvalidateAll() {
  if (m_session == nullptr) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = STATUS_SUCCESS;
  // Outside the table's lock: the kernel may need requests of the view answered before it lets go of pages.
  for (std::uint64_t node : m_session->state->Nodes.ForgetAllIdentities()) {
    if (!NT_SUCCESS(InvalidateNode(m_session->session, node))) status = STATUS_UNSUCCESSFUL;
  }
  return status;
}

}  // namespace zv
