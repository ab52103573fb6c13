/*
 * Reads the process's mount table, parses it into entries and finds the entry that holds a path.
 * Parsing is strict: a line is split on spaces, its numbers and names are decoded, and one bad
 * line rejects the whole text. MountHolding then works on the parsed list and relies on its order,
 * which is that of the text.
 */
#include "platform/host/mount_info.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zv {

namespace {

// Keeps empty fields, so "a  b" gives three and an empty line gives one; ParseLine rejects them.
// The views point into the line and must not outlive it.
std::vector<std::string_view> SplitOnSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find(' ', start);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    fields.push_back(line.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// The whole text must be digits: "12x" stops early and fails, as do a sign and a number too large
// for unsigned.
bool ParseUnsigned(std::string_view text, unsigned& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The kernel writes space, tab, newline and backslash in names as a backslash and three octal digits.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // The backslash and its three digits must all be present, which keeps text[i + k] in range.
    if (text.size() - i < 4) return false;
    unsigned value = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char c = text[i + k];
      if (c < '0' || c > '7') return false;
      // For "\040" the value goes 0, 4, 32: a space.
      value = value * 8 + static_cast<unsigned>(c - '0');
    }
    // Three octal digits reach 511 ("\777"), more than a byte holds.
    if (value > 0xFF) return false;
    out.push_back(static_cast<char>(value));
    i += 3;
  }
  return true;
}

// May leave the entry half filled when it fails; ParseMountInfo then discards it.
bool ParseLine(std::string_view line, MountInfoEntry& entry) {
  const std::vector<std::string_view> fields = SplitOnSpaces(line);
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // Exactly three fields must follow the dash. "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw"
  // has 11 fields with the dash at 7, and 11 - 7 = 4.
  if (separator >= fields.size() || fields.size() - separator != 4) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) return false;
  }
  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  if (colon == std::string_view::npos) return false;
  // The order matters: root and mountPoint are decoded before front() is called on them, and since
  // no field is empty, neither is the decoded text.
  return ParseUnsigned(fields[0], entry.mountId) && ParseUnsigned(fields[1], entry.parentId) &&
         ParseUnsigned(device.substr(0, colon), entry.major) && ParseUnsigned(device.substr(colon + 1), entry.minor) &&
         Unescape(fields[3], entry.root) && Unescape(fields[4], entry.mountPoint) &&
         Unescape(fields[separator + 1], entry.fsType) && Unescape(fields[separator + 2], entry.source) &&
         entry.root.front() == '/' && entry.mountPoint.front() == '/';
}

}  // namespace

// Empty text gives an empty list, not an error. A newline at the very end adds no line, but a
// blank line before the end is malformed.
std::optional<std::vector<MountInfoEntry>> ParseMountInfo(std::string_view text, std::string* error) {
  std::vector<MountInfoEntry> mounts;
  std::size_t start = 0;
  unsigned lineNumber = 0;
  while (start < text.size()) {
    ++lineNumber;
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    MountInfoEntry entry;
    if (!ParseLine(line, entry)) {
      if (error) *error = "mountinfo line " + std::to_string(lineNumber) + " is malformed";
      return std::nullopt;
    }
    mounts.push_back(std::move(entry));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return mounts;
}

std::optional<std::string> ReadOwnMountInfo(std::string* error, const std::string& hostRoot) {
  const std::string path = hostRoot + "/proc/self/mountinfo";
  std::ifstream in(path);
  std::ostringstream text;
  // Inserting a buffer that yields no characters sets the fail bit, so an empty file counts as
  // unreadable too.
  if (!in || !(text << in.rdbuf())) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return text.str();
}

bool PathIsAtOrBelow(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  // Dropping one trailing slash lets "/mnt/" and "/mnt" match alike.
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (path.substr(0, folder.size()) != folder) return false;
  // The match must end at a component: "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab".
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// Prefers the deepest mount with the given device number and falls back to the deepest of any
// device. With "/" on 8:1 and "/mnt" on 8:2, "/mnt/x" asked for as 8:1 gives "/". Null means no
// mount holds the path; otherwise the result points into the list and lasts as long as it does.
const MountInfoEntry* MountHolding(const std::vector<MountInfoEntry>& mounts, const std::string& path, unsigned major,
                                   unsigned minor) {
  const MountInfoEntry* best = nullptr;
  const MountInfoEntry* bestOfDevice = nullptr;
  for (const MountInfoEntry& m : mounts) {
    if (!PathIsAtOrBelow(path, m.mountPoint)) continue;
    // With >= the later of two mounts on the same point wins, since it covers the earlier one.
    if (!best || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
    if (m.major == major && m.minor == minor &&
        (!bestOfDevice || m.mountPoint.size() >= bestOfDevice->mountPoint.size())) {
      bestOfDevice = &m;
    }
  }
  return bestOfDevice ? bestOfDevice : best;
}

}  // namespace zv
