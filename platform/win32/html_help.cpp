/*
 * Opens a page of a help folder in the browser: the name is split at "::" into folder and topic,
 * the folder is made a real absolute path, and both go percent-encoded into a file URL for the
 * opener.
 */
#include "platform/win32/html_help.h"

#include "platform/base/percent_encode.h"
#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"
#include "platform/win32/shell_api.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

HWND HtmlHelpW(HWND /*caller*/, LPCWSTR file, UINT command, ULONG_PTR /*data*/) {
  if (!file || (command != HH_DISPLAY_TOC && command != HH_DISPLAY_TOPIC)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view full(file);
  const size_t topicAt = full.find(u"::");
  DWORD error = ERROR_SUCCESS;
  // Without "::" topicAt is npos, and the whole name is the folder.
  const auto folder = zv::win32::ResolvePath(full.substr(0, topicAt), &error);
  char absolute[PATH_MAX];
  struct stat st {};
  if (!folder || !::realpath(folder->c_str(), absolute) || ::stat(absolute, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(folder ? ERROR_FILE_NOT_FOUND : error);
    return nullptr;
  }

  std::string topic = topicAt == std::u16string_view::npos ? std::string() : zv::Utf16ToUtf8(full.substr(topicAt + 2));
  while (!topic.empty() && (topic.front() == '/' || topic.front() == '\\')) topic.erase(0, 1);
  if (topic.empty()) topic = "index.html";
  const size_t hash = topic.find('#');
  // The fragment is split off before encoding so that its '#' stays a delimiter:
  // "/steps/add.html#top" ends the URL as "/steps/add.html#top".
  std::string url = "file://" + zv::PercentEncode(absolute, "/") + "/" + zv::PercentEncode(topic.substr(0, hash), "/");
  if (hash != std::string::npos) url += "#" + zv::PercentEncode(topic.substr(hash + 1));
  zv::win32::OpenWithOpener(url);
  return nullptr;
}
