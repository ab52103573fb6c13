/*
 * Saves the registry as lines of text and reads it back. After the header, a K line names a key
 * and the V lines below it hold that key's values, so the order of lines matters. Names and data
 * are written in hex, which keeps spaces and line breaks in them from disturbing the format. Load
 * fills the map inherited from the memory store; after that, the base class calls Changed on each
 * modification, and the whole map is written out again.
 */
#include "platform/nt/registry_file_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/nt/unicode_string.h"

namespace zvnt {
namespace {

constexpr const char* kHeader = "ZVREG 1";

// Two lower-case digits per byte. Empty input becomes "-", because the reader splits fields at
// white space and would not see an empty one.
std::string Hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  auto* p = static_cast<const UCHAR*>(data);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out.empty() ? "-" : out;
}

// Reverses Hex, accepting lower-case digits only. An odd length or a foreign character fails, and
// may leave the bytes decoded so far in the output.
bool Unhex(const std::string& text, std::vector<UCHAR>* out) {
  out->clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<UCHAR>(hi << 4 | lo));
  }
  return true;
}

// Characters are stored low byte first whatever the host's byte order: "4100" is U+0041, the
// letter A.
bool UnhexText(const std::string& text, std::u16string* out) {
  std::vector<UCHAR> bytes;
  if (!Unhex(text, &bytes) || bytes.size() % 2 != 0) return false;
  out->assign(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out->size(); ++i) (*out)[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return true;
}

std::string HexText(const std::u16string& text) {
  std::vector<UCHAR> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<UCHAR>(c & 0xFF));
    bytes.push_back(static_cast<UCHAR>(c >> 8));
  }
  return Hex(bytes.data(), bytes.size());
}

// A write may take only part of the text or be interrupted by a signal, so it continues from the
// bytes already taken.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened as
// a directory.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FileRegistryStore::FileRegistryStore(std::string path) : m_path(std::move(path)) {}

NTSTATUS FileRegistryStore::Load() {
  std::lock_guard<std::mutex> g(m_lock);
  m_keys.clear();
  if (::access(m_path.c_str(), F_OK) != 0 && errno == ENOENT) return STATUS_SUCCESS;
  std::ifstream in(m_path);
  if (!in) return STATUS_UNSUCCESSFUL;
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return STATUS_UNSUCCESSFUL;
  // Parsed into a local map and moved over at the end, so that an error halfway leaves no partial
  // content in the store.
  std::map<std::u16string, Key> keys;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "K") {
      std::string hex;
      std::u16string path;
      if (!(fields >> hex) || !UnhexText(hex, &path)) return STATUS_UNSUCCESSFUL;
      current = &keys[Upcase(path)];
      // The map key is upper case for lookups; the spelling from the file is kept here so that
      // saving writes it back.
      current->path = path;
    } else if (kind == "V" && current != nullptr) {
      // The value "A" of type 4 with bytes 1, 0, 0, 0 reads "V 4100 4 01000000". A V line before
      // any K line is rejected.
      std::string nameHex, dataHex;
      ULONG type;
      std::u16string name;
      RegistryValue value;
      if (!(fields >> nameHex >> type >> dataHex) || !UnhexText(nameHex, &name) || !Unhex(dataHex, &value.Data)) {
        return STATUS_UNSUCCESSFUL;
      }
      value.Type = type;
      current->values[Upcase(name)] = {name, value};
    } else {
      return STATUS_UNSUCCESSFUL;
    }
  }
  m_keys = std::move(keys);
  return STATUS_SUCCESS;
}

// Runs with the base class's lock held, so it must not take m_lock itself. A failure makes the
// caller undo its change in memory.
NTSTATUS FileRegistryStore::Changed() {
  std::string text = std::string(kHeader) + "\n";
  for (auto& [upper, key] : m_keys) {
    text += "K " + HexText(key.path) + "\n";
    for (auto& [upperName, entry] : key.values) {
      text += "V " + HexText(entry.first) + " " + std::to_string(entry.second.Type) + " " +
              Hex(entry.second.Data.data(), entry.second.Data.size()) + "\n";
    }
  }
  // Placed beside the target, because rename cannot move a file across file systems.
  std::string temp = m_path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return STATUS_UNSUCCESSFUL;
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Closed even after a failed write, and its own result counts too, since close can report a
  // write error.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), m_path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return STATUS_UNSUCCESSFUL;
  }
  // The rename itself lasts through a crash only once the directory is flushed. The new file is
  // already in place, so the outcome here does not alter the status.
  int dir = ::open(DirectoryOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return STATUS_SUCCESS;
}

}  // namespace zvnt
