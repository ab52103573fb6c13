// Which files the driver's caches hold: the names of the live entries of every enabled cache file, read once
// per process on first use.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zv::usagelens {

using CachedNames = std::set<std::u16string>;

class CachedFiles {
 public:
  explicit CachedFiles(std::function<CachedNames()> read) : m_read(std::move(read)) {}

  // Exact comparison by UTF-16 code unit. Any thread.
  bool IsCachedFile(const std::u16string& path);

 private:
  std::function<CachedNames()> m_read;
  std::once_flag m_once;
  CachedNames m_names;
};

// The driver's volume list, then each enabled cache file of the current version: its entries with a
// last-write time. Nothing when the driver does not answer.
CachedNames ReadCachedNamesFromDriver();

}  // namespace zv::usagelens
