// A volume that reads like a disk rather than like memory: an ext4 image on a loop device mounted on a folder,
// its reads throttled by the cgroup I/O controller for the processes put into its group. Unbuffered reads of
// the daemon then keep the fixed volume busy for real time. Each missing piece (no loop device, no mkfs.ext4,
// no I/O controller) is named in reason(); without a mount the folder stays a plain one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zvtest {

class SlowVolume {
 public:
  SlowVolume(const std::string& image, const std::string& mountPoint, std::uint64_t sizeBytes);
  ~SlowVolume();  // unmounts (the loop device goes with it) and removes the group
  SlowVolume(const SlowVolume&) = delete;
  SlowVolume& operator=(const SlowVolume&) = delete;

  bool mounted() const { return m_mounted; }
  bool throttled() const { return !m_group.empty(); }
  const std::string& reason() const { return m_reason; }

  // Puts a process, all its threads, into the throttled group; false when there is no group.
  bool Throttle(pid_t pid);

 private:
  bool Mount(const std::string& image, std::uint64_t sizeBytes);
  void MakeGroup(dev_t device);

  std::string m_mountPoint;
  std::string m_group;   // the cgroup folder, empty when reads are not throttled
  std::string m_parent;  // where its processes go back before it is removed
  bool m_mounted = false;
  std::string m_reason;
};

}  // namespace zvtest
