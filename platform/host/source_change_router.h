// Where the changes that the source watch sees behind the daemon's back go: the driver stops serving the
// file's open entry from a cache (as after a write through it), then the view of the file's volume drops the
// file's pages and attributes, so that the next read through either returns the new bytes, on a handle opened
// before the change too; a folder whose entries changed has its attributes dropped. When events were lost, every file open on the volume stops being served from a cache and
// the view drops the pages of every file. A change to a loaded cache's own file made by another program, or its
// deletion, stops that cache, and every view drops its pages, which may hold bytes read from it. A view is
// attached once it started and detached before it stops, so a change is never handed to a view that is starting or stopping; a
// volume without a view (a cache volume) is attached once mounted, with no view.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/host/fuse_view.h"
#include "platform/host/source_watch.h"

namespace zv {

class SourceChangeRouter {
 public:
  // `device`: the volume's device, mounted; `view` nullptr for a volume shown by no view.
  void Attach(const std::string& volumeDirectory, const std::u16string& device, FuseView* view);
  // Returns once no change is being handed to the view.
  void Detach(const std::string& volumeDirectory);

  // On the source watch's thread.
  void Route(const SourceChange& change);

 private:
  struct Volume {
    ULONG serial;  // as the driver knows the volume
    FuseView* view;  // or nullptr
  };
  // Under m_lock.
  void InvalidateEveryView();
  std::mutex m_lock;  // held while a change is handed on
  std::map<std::string, Volume> m_volumes;
};

}  // namespace zv
