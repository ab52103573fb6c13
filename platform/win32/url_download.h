// Fetching a small document from a web server into memory with libcurl: the stand-in for the system's URL
// download service. Certificates are checked, redirects are not followed, and the transfer keeps its
// connect and total time-outs. The caller stops it through the progress callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zv::win32 {

enum class DownloadStatus { Done, Failed, Cancelled };

struct DownloadResult {
  DownloadStatus Status = DownloadStatus::Failed;
  std::string Body;   // the reply's bytes when Done
  std::string Error;  // the cause in words when Failed
};

struct DownloadLimits {
  std::chrono::milliseconds Connect{15000};
  std::chrono::milliseconds Total{60000};
};

// Called on the downloading thread while the transfer runs, also while nothing arrives (at least every
// 20 ms): bytes received so far and the total announced (0 while unknown). Returning false stops the
// transfer at once with DownloadStatus::Cancelled.
using DownloadProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

// Downloads `url`, an http or https address; `allowedSchemes` is curl's protocol list ("https", or
// "http,https"), and an address of any other scheme fails. An HTTP error status fails.
DownloadResult DownloadUrl(const std::string& url, const std::string& allowedSchemes, const DownloadLimits& limits,
                           const DownloadProgress& progress);

}  // namespace zv::win32
