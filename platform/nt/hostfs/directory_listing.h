// What an open directory remembers between directory queries: the names it had when the scan (re)started and
// how far the queries have come.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/ntstatus.h"

namespace zvnt::hostfs {

struct DirectoryListing;
struct DirectoryListingDeleter {
  void operator()(DirectoryListing* listing) const;
};
using DirectoryListingPtr = std::unique_ptr<DirectoryListing, DirectoryListingDeleter>;

// The names in the open directory `fd`, without "." and "..".
NTSTATUS DirectoryNames(int fd, std::vector<std::string>* names);

}  // namespace zvnt::hostfs
