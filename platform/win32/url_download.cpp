/*
 * Runs one curl transfer to its end on the calling thread. DownloadUrl drives an easy handle
 * through a multi handle in a loop of short polls, while curl's callbacks collect the body and the
 * byte counts in a Transfer on the stack. The caller's progress function is asked from the loop
 * and from curl's callback, and both ways of stopping end in the same result code, which is turned
 * into a DownloadResult at the end.
 */
#include "platform/win32/url_download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zv::win32 {

namespace {

constexpr int kPollMs = 20;

// State shared by the loop and curl's callbacks. Progress points at the caller's function object,
// which may be empty; GoOn then lets the transfer run.
struct Transfer {
  const DownloadProgress* Progress;
  std::string Body;
  std::uint64_t Received = 0;
  std::uint64_t Total = 0;
};

// False when the caller wants the transfer stopped.
bool GoOn(Transfer& transfer) { return !*transfer.Progress || (*transfer.Progress)(transfer.Received, transfer.Total); }

// curl takes any return value other than the number of bytes offered as a write error and ends the
// transfer.
size_t OnData(char* data, size_t size, size_t count, void* context) {
  static_cast<Transfer*>(context)->Body.append(data, size * count);
  return size * count;
}

// Stores the counts first, so that GoOn passes on the new ones. A result other than 0 makes curl
// end with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* context, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->Received = static_cast<std::uint64_t>(received);
  transfer->Total = static_cast<std::uint64_t>(total);
  return GoOn(*transfer) ? 0 : 1;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

DownloadResult Failure(std::string cause) { return {DownloadStatus::Failed, {}, std::move(cause)}; }

}  // namespace

DownloadResult DownloadUrl(const std::string& url, const std::string& allowedSchemes, const DownloadLimits& limits,
                           const DownloadProgress& progress) {
  static std::once_flag initialised;
  // Global set-up happens once per process; threads that arrive meanwhile wait here until it is
  // finished.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Failure("the transfer could not be set up");

  Transfer transfer{&progress, {}};
  char error[CURL_ERROR_SIZE] = "";
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, allowedSchemes.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Without this a reply such as 404 would count as a success, with the error page as the body.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.Connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.Total.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Progress reports are off by default in curl; OnProgress would not be called without this.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Failure("the transfer could not be started");

  // Short polls, and the caller asked on each of them as well as from curl's progress callback, so that a
  // stop is seen within kPollMs whatever state the transfer is in.
  CURLcode result = CURLE_OK;
  for (;;) {
    // Asked before the first step too, so a caller that refuses at once gets Cancelled before the
    // transfer has begun.
    if (!GoOn(transfer)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // The multi handle holds a single transfer, so a DONE message can only be about this one.
    if (CURLMsg* message = curl_multi_info_read(multi.get(), &queued); message && message->msg == CURLMSG_DONE) {
      result = message->data.result;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  // The easy handle must leave the multi handle before either is cleaned up. The result was copied
  // out earlier, since the message does not outlive this call.
  curl_multi_remove_handle(multi.get(), e);

  if (result == CURLE_ABORTED_BY_CALLBACK) return {DownloadStatus::Cancelled, {}, "stopped by the caller"};
  // The buffer stays empty when curl has no details or the loop itself set the code; the general
  // text for the code is used then.
  if (result != CURLE_OK) return Failure(*error ? error : curl_easy_strerror(result));
  return {DownloadStatus::Done, std::move(transfer.Body), {}};
}

}  // namespace zv::win32
