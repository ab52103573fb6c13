// The worker of one cache-file job: deletes, keeps and resizes, grows, or makes anew the cache file of one
// volume, and writes a fresh directory into a new or grown file.
#pragma once

#include "controlpanel/allocation_files.h"
#include "controlpanel/allocation_request.h"

namespace zv {

// Runs the job to its end: Done is set on every path. A job that fails, an exception inside it included,
// counts in Failed and leaves no half-made cache file behind.
void AllocateCacheFileThread(AllocationRequest& request, AllocationFiles& files);

}  // namespace zv
