#include "platform/win32/system_file_cache.h"

#include <fcntl.h>
#include <unistd.h>

namespace zv::win32 {

bool EmptySystemFileCache() {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  sync();
  // "1": the page cache only; the kernel's own object caches are not the files' data.
  const bool dropped = write(fd, "1", 1) == 1;
  close(fd);
  return dropped;
}

}  // namespace zv::win32
