// The events that one read() of a fanotify descriptor returns, with their file-identifier records.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

struct FanotifyRecord {
  enum class Type { Object, Directory, DirectoryAndName };
  Type type = Type::Object;
  std::uint64_t fsid = 0;
  std::vector<unsigned char> handle;  // a struct file_handle: its two header words, then its bytes
  std::string name;                   // DirectoryAndName: the entry in the directory ("." for the directory)
};

struct FanotifyEvent {
  std::uint64_t mask = 0;
  int fd = -1;  // the file, opened, when the group reports no identifiers; the caller closes it
  pid_t pid = 0;
  std::vector<FanotifyRecord> records;
};

// Every whole event of the buffer; records of other types are skipped. `complete` is false when the buffer
// ends in a malformed event; that one is returned with mask 0 and no records, so that its descriptor can be
// closed.
std::vector<FanotifyEvent> ParseFanotifyBuffer(const std::uint8_t* data, std::size_t length, bool* complete = nullptr);

}  // namespace zv
