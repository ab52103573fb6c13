/*
 * Turns the text files of the proc folder into samples for rate counters. Both readers build their
 * paths through ProcFolder, so swapping the folder redirects them together. The processor reader
 * needs only the first line of stat, while the disk reader pairs the uptime with a sum over
 * diskstats. Missing or incomplete data gives nullopt, not a partial sample.
 */
#include "platform/win32/proc_samples.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::win32 {
namespace {

std::mutex g_folderLock;
std::string g_folder = "/proc";

std::string FilePath(const char* name) { return ProcFolder() + "/" + name; }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches by prefix, so "loop0" and "sr1" are caught. Device-mapper and md devices sit on other
// disks, whose requests would otherwise count twice.
bool IsVirtualOrRemovableKind(std::string_view name) {
  constexpr std::array<std::string_view, 8> kPrefixes = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

// "sda1" of "sda", "nvme0n1p2" of "nvme0n1", "mmcblk0p1" of "mmcblk0".
bool IsPartitionOf(std::string_view name, std::string_view disk) {
  // The name must be strictly longer, so a disk is never its own partition.
  if (name.size() <= disk.size() || !name.starts_with(disk)) return false;
  std::string_view rest = name.substr(disk.size());
  if (rest.front() == 'p') rest.remove_prefix(1);
  // "sdaa" is no partition of "sda", because the rest "a" is not a number.
  return AllDigits(rest);
}

struct DiskLine {
  std::string Name;
  ULONGLONG QueueMs = 0;
};

}  // namespace

std::string ProcFolder() {
  std::lock_guard lock(g_folderLock);
  return g_folder;
}

ScopedProcFolder::ScopedProcFolder(std::string folder) {
  std::lock_guard lock(g_folderLock);
  // Remembers the folder it replaces; nested scopes must therefore end in reverse order.
  m_previous = std::exchange(g_folder, std::move(folder));
}

ScopedProcFolder::~ScopedProcFolder() {
  std::lock_guard lock(g_folderLock);
  g_folder = std::move(m_previous);
}

std::optional<ProcessorTimes> ReadProcessorTimes() {
  std::ifstream in(FilePath("stat"));
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream fields(line);
  std::string label;
  fields >> label;
  // The line that sums all processors is labelled exactly "cpu"; those of single processors carry
  // a number.
  if (label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal [guest guest_nice]
  std::array<ULONGLONG, 8> t{};
  for (ULONGLONG& value : t) {
    if (!(fields >> value)) return std::nullopt;
  }
  ProcessorTimes times;
  // "cpu 10 0 5 80 5 0 0 0" gives an Idle of 85 and a Total of 100.
  times.Idle = t[3] + t[4];
  for (ULONGLONG value : t) times.Total += value;
  return times;
}

std::optional<DiskTimes> ReadDiskTimes() {
  std::ifstream uptime(FilePath("uptime"));
  double seconds = 0;
  if (!(uptime >> seconds) || seconds < 0) return std::nullopt;

  std::ifstream in(FilePath("diskstats"));
  if (!in) return std::nullopt;
  std::vector<DiskLine> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    unsigned major = 0, minor = 0;
    DiskLine disk;
    // major minor name, then reads(4) ... time in I/O, weighted time in queue
    std::array<ULONGLONG, 11> counters{};
    if (!(fields >> major >> minor >> disk.Name)) continue;
    bool complete = true;
    for (ULONGLONG& value : counters) complete = complete && static_cast<bool>(fields >> value);
    // A short line fails the whole reading, since skipping the disk would make the sum drop.
    if (!complete) return std::nullopt;
    disk.QueueMs = counters[10];
    lines.push_back(std::move(disk));
  }

  DiskTimes times;
  // The half rounds to the nearest millisecond, as the product may land just below a whole number.
  times.UptimeMs = static_cast<ULONGLONG>(seconds * 1000.0 + 0.5);
  // A second pass, because a partition is recognised only by comparing its name with those of all
  // lines.
  for (const DiskLine& disk : lines) {
    if (IsVirtualOrRemovableKind(disk.Name)) continue;
    const bool partition = std::any_of(lines.begin(), lines.end(),
                                       [&](const DiskLine& other) { return IsPartitionOf(disk.Name, other.Name); });
    if (!partition) times.QueueMs += disk.QueueMs;
  }
  return times;
}

}  // namespace zv::win32
