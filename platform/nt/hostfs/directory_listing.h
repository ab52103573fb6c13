// What an open directory remembers between directory queries: the names it had when the scan (re)started and
// how far the queries have come.
#pragma once

#include <memory>

namespace zvnt::hostfs {

struct DirectoryListing;
struct DirectoryListingDeleter {
  void operator()(DirectoryListing* listing) const;
};
using DirectoryListingPtr = std::unique_ptr<DirectoryListing, DirectoryListingDeleter>;

}  // namespace zvnt::hostfs
