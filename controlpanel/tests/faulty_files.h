// The real file steps of a cache-file job, one of which can be made to fail or throw.
#pragma once

#include "controlpanel/allocation_files.h"

#include <map>
#include <stdexcept>

namespace zvtest {

// Lets a test break one chosen step of the otherwise real file work. The test sets failing, nth
// and throws before the job runs. Each override asks Hit first and calls the base step only when
// Hit says no, so a step made to fail does none of its work.
enum class FileStep { None, Open, Create, SetSize, WriteDirectory, Delete, SectorSize };

inline const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::None: return "none";
    case FileStep::Open: return "open";
    case FileStep::Create: return "create";
    case FileStep::SetSize: return "set size";
    case FileStep::WriteDirectory: return "write directory";
    case FileStep::Delete: return "delete";
    case FileStep::SectorSize: return "sector size";
  }
  return "?";
}

// The real steps, one of which fails (or throws) at its nth call.
class FaultyFiles : public zv::SystemAllocationFiles {
 public:
  FileStep failing = FileStep::None;
  int nth = 1;
  bool throws = false;

  HANDLE Open(const std::u16string& path, zv::CacheFile& image) override {
    return Hit(FileStep::Open) ? nullptr : SystemAllocationFiles::Open(path, image);
  }
  HANDLE Create(const std::u16string& path) override {
    // The simulated failure differs by step: Open gives nullptr, Create INVALID_HANDLE_VALUE,
    // SectorSize 0 and the others false.
    return Hit(FileStep::Create) ? INVALID_HANDLE_VALUE : SystemAllocationFiles::Create(path);
  }
  bool SetSize(HANDLE file, std::uint64_t size) override {
    return !Hit(FileStep::SetSize) && SystemAllocationFiles::SetSize(file, size);
  }
  bool WriteDirectory(zv::CacheFile& image, HANDLE file) override {
    return !Hit(FileStep::WriteDirectory) && SystemAllocationFiles::WriteDirectory(image, file);
  }
  bool Delete(const std::u16string& path) override {
    return !Hit(FileStep::Delete) && SystemAllocationFiles::Delete(path);
  }
  std::uint32_t SectorSize(const std::u16string& path) override {
    return Hit(FileStep::SectorSize) ? 0 : SystemAllocationFiles::SectorSize(path);
  }

 private:
  std::map<FileStep, int> m_calls;
  bool Hit(FileStep step) {
    // The order of the tests matters: a call is counted only if it is the failing step. With nth =
    // 2 the first call counts 1 and passes, the second fails and the third passes again.
    if (step != failing || ++m_calls[step] != nth) return false;
    if (throws) throw std::runtime_error(StepName(step));
    return true;
  }
};

}  // namespace zvtest
