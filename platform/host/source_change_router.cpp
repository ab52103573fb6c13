#include "platform/host/source_change_router.h"

namespace zv {

void SourceChangeRouter::Attach(const std::string& volumeDirectory, FuseView* view) {
  std::lock_guard<std::mutex> g(m_lock);
  m_views[volumeDirectory] = view;
}

void SourceChangeRouter::Detach(const std::string& volumeDirectory) {
  std::lock_guard<std::mutex> g(m_lock);
  m_views.erase(volumeDirectory);
}

void SourceChangeRouter::Route(const SourceChange& change) {
  // A change of names alone leaves every file's bytes as they were; lost events name no file, and the views
  // compare a file's identity at every open anyway.
  if (change.inode == 0 || (change.what & (SourceChange::Content | SourceChange::Attributes | SourceChange::Removed)) == 0)
    return;
  std::lock_guard<std::mutex> g(m_lock);
  auto view = m_views.find(change.volumeDirectory);
  if (view != m_views.end()) view->second->InvalidateFile(change.inode);
}

}  // namespace zv
