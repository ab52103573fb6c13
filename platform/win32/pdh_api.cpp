/*
 * Answers performance counter queries from samples of the kernel's counters. A caller opens a
 * query, adds counters, collects at least twice and then formats a value: each collection moves a
 * counter's last sample to the previous one, and formatting divides the growth of the count by the
 * growth of the time base. Handles are the plain addresses of the objects; two global sets under
 * one lock hold the live ones, and calls that take a handle look it up there before they
 * dereference it. A query owns its counters, so closing it ends their handles too.
 */
#include "platform/win32/pdh_api.h"

#include "platform/base/ascii_case.h"
#include "platform/win32/proc_samples.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

using zv::EqualNoCase;

namespace {

enum class CounterKind { IdleTime, DiskTime };

// A counter's raw reading: a count and the time base it ran against.
struct Sample {
  ULONGLONG Count = 0;
  ULONGLONG Base = 0;
};

struct KnownName {
  DWORD Index;
  std::u16string_view Name;
};
// The spellings equal those in kCounters, so a path put together from looked-up names is found
// again by PdhAddCounterW.
constexpr KnownName kNames[] = {
    {PDH_INDEX_DISK_TIME, u"% Disk Time"},
    {PDH_INDEX_PHYSICAL_DISK, u"PhysicalDisk"},
    {PDH_INDEX_PROCESSOR, u"Processor"},
    {PDH_INDEX_IDLE_TIME, u"% Idle Time"},
};

struct KnownCounter {
  std::u16string_view Object;
  std::u16string_view Counter;
  CounterKind Kind;
};
constexpr KnownCounter kCounters[] = {
    {u"Processor", u"% Idle Time", CounterKind::IdleTime},
    {u"PhysicalDisk", u"% Disk Time", CounterKind::DiskTime},
};

// The units differ by kind, clock ticks over clock ticks or queue milliseconds over uptime
// milliseconds, but within a kind count and base share one unit, so formatting needs no knowledge
// of the kind.
std::optional<Sample> ReadSample(CounterKind kind) {
  if (kind == CounterKind::IdleTime) {
    const auto times = zv::win32::ReadProcessorTimes();
    if (!times) return std::nullopt;
    return Sample{times->Idle, times->Total};
  }
  const auto times = zv::win32::ReadDiskTimes();
  if (!times) return std::nullopt;
  return Sample{times->QueueMs, times->UptimeMs};
}

}  // namespace

struct PdhCounter {
  CounterKind Kind;
  // Set only while the last two collections both succeeded.
  std::optional<Sample> Previous;
  std::optional<Sample> Last;
};

struct PdhQuery {
  // The handle is the counter's address, so each counter is allocated on its own: growth of the
  // vector must not move it.
  std::vector<std::unique_ptr<PdhCounter>> Counters;
};

namespace {

// Guards both sets and also the contents of the queries and counters they point to.
std::mutex g_lock;
std::set<PdhQuery*> g_queries;
std::set<PdhCounter*> g_counters;

// "\object(instance)\counter"
struct CounterPath {
  std::u16string_view Object;
  std::u16string_view Instance;
  std::u16string_view Counter;
  bool HasInstance = false;
};

// Splits "\Processor(_Total)\% Idle Time" into "Processor", "_Total" and "% Idle Time". The parts
// are views into the caller's string and live no longer than it does.
std::optional<CounterPath> ParsePath(std::u16string_view path) {
  // Two leading backslashes would start a machine name, which is refused.
  if (path.size() < 2 || path[0] != u'\\' || path[1] == u'\\') return std::nullopt;
  path.remove_prefix(1);
  const auto slash = path.find(u'\\');
  if (slash == std::u16string_view::npos || slash == 0 || slash + 1 == path.size()) return std::nullopt;
  CounterPath parts;
  parts.Object = path.substr(0, slash);
  parts.Counter = path.substr(slash + 1);
  if (parts.Counter.find(u'\\') != std::u16string_view::npos) return std::nullopt;
  const auto open = parts.Object.find(u'(');
  if (open != std::u16string_view::npos) {
    // The bracket has to close at the very end of the object part, with a name in front of it.
    if (parts.Object.back() != u')' || open == 0) return std::nullopt;
    // For "Processor(_Total)" the bracket is at 9 and the size is 17, so 6 characters are taken
    // from 10. The closing bracket checked above keeps the length from going below zero.
    parts.Instance = parts.Object.substr(open + 1, parts.Object.size() - open - 2);
    parts.Object = parts.Object.substr(0, open);
    parts.HasInstance = true;
  }
  return parts;
}

}  // namespace

PDH_STATUS PdhLookupPerfNameByIndexW(LPCWSTR machineName, DWORD nameIndex, LPWSTR nameBuffer, DWORD* nameSize) {
  if (machineName || !nameSize) return PDH_INVALID_ARGUMENT;
  const auto known = std::find_if(std::begin(kNames), std::end(kNames),
                                  [&](const KnownName& n) { return n.Index == nameIndex; });
  if (known == std::end(kNames)) return PDH_INVALID_ARGUMENT;
  // Counts the terminator: "Processor" needs 10.
  const DWORD needed = static_cast<DWORD>(known->Name.size() + 1);
  if (!nameBuffer || *nameSize < needed) {
    *nameSize = needed;
    return PDH_MORE_DATA;
  }
  std::copy(known->Name.begin(), known->Name.end(), nameBuffer);
  nameBuffer[needed - 1] = 0;
  *nameSize = needed;
  return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhOpenQueryW(LPCWSTR dataSource, ULONG_PTR, PDH_HQUERY* query) {
  if (dataSource || !query) return PDH_INVALID_ARGUMENT;
  auto made = std::make_unique<PdhQuery>();
  std::lock_guard lock(g_lock);
  // Registered before release(), so that a throwing insert still frees the query.
  g_queries.insert(made.get());
  *query = made.release();
  return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
  // Declared outside the locked block, so the query and its counters are destroyed after the lock
  // is released.
  std::unique_ptr<PdhQuery> owned;
  {
    std::lock_guard lock(g_lock);
    if (!g_queries.erase(query)) return PDH_INVALID_HANDLE;
    // The counter handles must leave the set before their memory goes, or a later format call
    // would accept a dangling one.
    for (const auto& counter : query->Counters) g_counters.erase(counter.get());
    owned.reset(query);
  }
  return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhAddCounterW(PDH_HQUERY query, LPCWSTR fullCounterPath, ULONG_PTR, PDH_HCOUNTER* counter) {
  if (!counter || !fullCounterPath) return PDH_INVALID_ARGUMENT;
  *counter = nullptr;
  std::lock_guard lock(g_lock);
  if (!g_queries.count(query)) return PDH_INVALID_HANDLE;
  const auto path = ParsePath(fullCounterPath);
  if (!path) return PDH_CSTATUS_BAD_COUNTERNAME;
  const auto byObject = [&](const KnownCounter& c) { return EqualNoCase(c.Object, path->Object); };
  // The object is tested alone first, to tell an unknown object from an unknown counter of a known
  // object.
  if (std::none_of(std::begin(kCounters), std::end(kCounters), byObject)) return PDH_CSTATUS_NO_OBJECT;
  const auto known = std::find_if(std::begin(kCounters), std::end(kCounters), [&](const KnownCounter& c) {
    return byObject(c) && EqualNoCase(c.Counter, path->Counter);
  });
  if (known == std::end(kCounters)) return PDH_CSTATUS_NO_COUNTER;
  // A path without an instance part is refused just like one with an instance other than "_Total".
  if (!path->HasInstance || !EqualNoCase(path->Instance, u"_Total")) return PDH_CSTATUS_NO_INSTANCE;
  auto made = std::make_unique<PdhCounter>();
  made->Kind = known->Kind;
  g_counters.insert(made.get());
  *counter = made.get();
  query->Counters.push_back(std::move(made));
  return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
  std::lock_guard lock(g_lock);
  if (!g_queries.count(query)) return PDH_INVALID_HANDLE;
  if (query->Counters.empty()) return PDH_NO_DATA;
  for (const auto& counter : query->Counters) {
    const auto sample = ReadSample(counter->Kind);
    // A failed reading clears both samples, so two good collections must follow before there is a
    // value again.
    counter->Previous = sample ? counter->Last : std::nullopt;
    counter->Last = sample;
  }
  return PDH_CSTATUS_VALID_DATA;
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, DWORD* type, PDH_FMT_COUNTERVALUE* value) {
  if (!value || format != PDH_FMT_LONG) return PDH_INVALID_ARGUMENT;
  std::lock_guard lock(g_lock);
  if (!g_counters.count(counter)) return PDH_INVALID_HANDLE;
  if (type) *type = 0;
  // Clears the full width of the union, so longValue reads 0 as well when the call fails below.
  value->largeValue = 0;
  const auto& before = counter->Previous;
  const auto& after = counter->Last;
  // Also protects the unsigned arithmetic below: no difference can wrap, and the base difference
  // is at least 1.
  if (!before || !after || after->Base <= before->Base || after->Count < before->Count) {
    value->CStatus = PDH_CSTATUS_INVALID_DATA;
    return PDH_INVALID_DATA;
  }
  const ULONGLONG count = after->Count - before->Count;
  const ULONGLONG base = after->Base - before->Base;
  // A count of 150 over a base of 400 gives 37. The cap matters for disks: three requests in
  // flight for 1000 ms add 3000 to the count.
  value->longValue = count >= base ? 100 : static_cast<LONG>(count * 100 / base);
  value->CStatus = PDH_CSTATUS_VALID_DATA;
  return PDH_CSTATUS_VALID_DATA;
}
