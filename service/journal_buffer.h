// The journal records collected since the last write to the statistics database: one record per file and
// application, whose counters add up over the collections. Its ProcessId field holds the application id.
#pragma once

#include "driver/control_records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zv {

class JournalBuffer {
 public:
  static constexpr std::size_t CAPACITY = 4096;

  std::size_t Count() const { return m_records.size(); }
  const DioJornalRecord* Records() const { return m_records.data(); }
  // Whether a reply of this many records might not fit.
  bool WouldOverflow(std::size_t incoming) const { return Count() + incoming > CAPACITY; }
  void Clear() { m_records.clear(); }

  // Merges a reply into the buffer. Records without reads are skipped, those of the control panel's own
  // program file dropped. Each record's ProcessId is replaced by its application: "boot" (2) for the first
  // collection after system start, else what processToApplication tells. The caller leaves room for the reply.
  void ConvertJournalRecords(DioJornalRecord* reply, std::size_t count,
                             const std::function<std::int32_t(ULONG)>& processToApplication, bool firstPass);

 private:
  DioJornalRecord* FindSame(const DioJornalRecord& record);

  std::vector<DioJornalRecord> m_records;  // room for CAPACITY once the first record comes
};

}  // namespace zv
