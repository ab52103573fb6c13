/*
 * The idle test runs from the cheapest check to the dearest: the shared event, then the age of the
 * last input, then the processor counter, and the first sign of activity ends it. The event and
 * the counter are set up on first use and kept. A missing event counts as busy, while a counter
 * that fails counts as idle, so that its absence cannot block idle work for good.
 */
#include "service/idle_detection.h"

#include "common/data_folder.h"
#include "common/null_dacl_security_attributes.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"

#include <string>
#include <utility>

namespace zv {
namespace {

IdleSystem WithDefaults(IdleSystem system) {
  if (!system.tickCount) system.tickCount = GetTickCount;
  if (!system.getLastInputInfo) system.getLastInputInfo = GetLastInputInfo;
  return system;
}

// The localised name of an index, or the English one when it cannot be looked up.
std::u16string PerfName(DWORD index, const char16_t* english) {
  char16_t name[256] = {};
  DWORD size = std::size(name);
  if (PdhLookupPerfNameByIndexW(nullptr, index, name, &size) == PDH_CSTATUS_VALID_DATA && name[0]) return name;
  return english;
}

}  // namespace

CIdleDetection::CIdleDetection(IdleSystem system)
    : m_system(WithDefaults(std::move(system))), m_record(m_system.tickCount) {}

CIdleDetection::~CIdleDetection() {
  if (m_query) PdhCloseQuery(m_query);
}

bool CIdleDetection::IsMachineIdle(bool inputOnly) {
  // Tried once only: if creation fails, the handle stays empty and each later test reports busy.
  // The event is manual-reset, so testing it does not clear it.
  if (!m_eventMade) {
    m_eventMade = true;
    NullDaclSecurityAttributes security;
    m_nonIdleEvent.Set(CreateEventW(security.Get(), TRUE, FALSE, NON_IDLE_EVENT_NAME));
  }
  // Set, or no event at all: busy.
  if (WaitForSingleObject(m_nonIdleEvent.Get(), 0) != WAIT_TIMEOUT) return false;

  // Read before the clock: an input arriving between the two reads in the other order would make
  // the difference wrap to a huge value and pass as long quiet. Across the wrap, input at
  // 0xFFFFF000 and a clock of 0x1000 give 8192 ms, still too recent.
  const DWORD lastInput = LastInputTick();
  // Elapsed time, so that the test holds across the wrap of the tick count.
  if (static_cast<DWORD>(m_system.tickCount() - lastInput) <= INPUT_QUIET_MS) return false;
  // The counter is sampled only when the earlier checks pass, so its next interval also covers the
  // tests that ended before this point.
  return inputOnly || IsProcessorIdle();
}

DWORD CIdleDetection::LastInputTick() {
  LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
  // A time of 0 is taken as unknown, and the record's own last input is used instead.
  if (m_system.getLastInputInfo(&info) && info.dwTime != 0) return info.dwTime;
  return m_record.GetLastInput();
}

bool CIdleDetection::IsProcessorIdle() {
  if (m_setupStatus != PDH_CSTATUS_VALID_DATA) return true;
  OpenProcessorIdleCounter();
  if (m_setupStatus != PDH_CSTATUS_VALID_DATA) return true;
  // Setting up the counter collects nothing, so the first call here takes the first sample; a
  // value that cannot be formatted yet counts as idle.
  PdhCollectQueryData(m_query);
  PDH_FMT_COUNTERVALUE value{};
  if (PdhGetFormattedCounterValue(m_counter, PDH_FMT_LONG, nullptr, &value) != PDH_CSTATUS_VALID_DATA) return true;
  // The threshold itself is not enough: with 80, a reading of 80 is busy and 81 is idle.
  return value.longValue > m_minIdleValue;
}

void CIdleDetection::OpenProcessorIdleCounter() {
  if (m_query) return;
  m_minIdleValue = GetDataSettingInt("MinIdleValue", DEFAULT_MIN_IDLE_VALUE);
  const std::u16string object = PerfName(PDH_INDEX_PROCESSOR, u"Processor");
  const std::u16string counter = PerfName(PDH_INDEX_IDLE_TIME, u"% Idle Time");
  PdhOpenQueryW(nullptr, 0, &m_query);
  // In English this gives \Processor(_Total)\% Idle Time, the total over all processors.
  const std::u16string path = u"\\" + object + u"(_Total)\\" + counter;
  m_setupStatus = PdhAddCounterW(m_query, path.c_str(), 0, &m_counter);
}

namespace {

CIdleDetection& ServiceDetector() {
  static CIdleDetection detector;
  return detector;
}

}  // namespace

// These calls share one detector and so one query: a sample taken through either test starts the
// interval that the next one measures.
bool IsMachineIdle(bool inputOnly) { return ServiceDetector().IsMachineIdle(inputOnly); }
bool IsProcessorIdle() { return ServiceDetector().IsProcessorIdle(); }
void OpenProcessorIdleCounter() { ServiceDetector().OpenProcessorIdleCounter(); }

}  // namespace zv
