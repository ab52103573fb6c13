// Where the changes that the source watch sees behind the daemon's back go: the view of the file's volume
// drops the file's pages and attributes, so that the next read through it returns the new bytes. A view is
// attached once it started and detached before it stops, so a change is never handed to a view that is
// starting or stopping.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/host/fuse_view.h"
#include "platform/host/source_watch.h"

namespace zv {

class SourceChangeRouter {
 public:
  void Attach(const std::string& volumeDirectory, FuseView* view);
  // Returns once no change is being handed to the view.
  void Detach(const std::string& volumeDirectory);

  // On the source watch's thread.
  void Route(const SourceChange& change);

 private:
  std::mutex m_lock;  // held while a change is handed on
  std::map<std::string, FuseView*> m_views;
};

}  // namespace zv
