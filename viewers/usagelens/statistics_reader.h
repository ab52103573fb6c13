// What the statistics viewer reads from the statistics database, behind an interface so that tests use tables.
// Every path is a folder, a backslash and a name.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zv::usagelens {

struct StatRow {
  std::u16string path;
  long long value = 0;  // an application's weight, or the bytes read of a file
};

class StatisticsReader {
 public:
  virtual ~StatisticsReader() = default;
  // Each query appends its rows; a database error ends it and keeps the rows read before.
  virtual void QueryAllApplications(std::vector<StatRow>& rows) = 0;
  // The files an application read, with the bytes it read of each; none for an application it does not know.
  virtual void QueryApplicationFiles(const std::u16string& application, std::vector<StatRow>& rows) = 0;
  // The applications that read a file, with the bytes each read of it; none for a file it does not know.
  virtual void QueryFileReaders(const std::u16string& file, std::vector<StatRow>& rows) = 0;
  // Whether the database's lock could be taken within 100 ms (it is let go at once).
  virtual bool LockWithinMoment() = 0;
};

class StatisticsOpener {
 public:
  virtual ~StatisticsOpener() = default;
  // Opens the database for reading; null when it cannot be opened.
  virtual std::unique_ptr<StatisticsReader> Open() = 0;
};

}  // namespace zv::usagelens
