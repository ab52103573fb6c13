/*
 * Builds one device's markup entry from a verdict and a speed ratio, both measured against the
 * same baseline figures. JudgeDevice sets the flags, which then select the colour, the verdict
 * text and the explanation, so these agree with each other. Memory devices are judged by size
 * alone and get no speed line.
 */
#include "controlpanel/wizard_detected_entry.h"

#include <cmath>
#include <cstdio>

#include "controlpanel/device_probes.h"
#include "controlpanel/device_texts.h"
#include "controlpanel/text_format.h"
#include "controlpanel/wizard_detection.h"
#include "controlpanel/wizard_strings.h"

namespace zv {

namespace {

std::u16string TwoDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// The ratio's two inserts "%3...%4" as one "n/a" when there is no ratio.
std::u16string SpeedLine(std::u16string_view line, const std::u16string& speed, const std::u16string& seek,
                         int tenths) {
  // The ratio arrives in tenths and is split into two whole numbers: 37 fills the inserts with 3
  // and 7.
  if (tenths >= 0)
    return FormatInserts(line, {speed, seek, std::int64_t{tenths / 10}, std::int64_t{tenths % 10}});
  std::u16string joined(line);
  const std::size_t first = joined.find(u"%3");
  const std::size_t second = joined.find(u"%4", first == std::u16string::npos ? 0 : first);
  if (first != std::u16string::npos && second != std::u16string::npos) {
    // An insert may carry a format between exclamation marks, which has to go with it:
    // "%3!d!.%4!d!x" becomes "%3x", leaving one place for the text.
    std::size_t end = second + 2;
    if (end < joined.size() && joined[end] == u'!') {
      const std::size_t close = joined.find(u'!', end + 1);
      if (close != std::u16string::npos) end = close + 1;
    }
    joined.replace(first, end - first, u"%3");
  }
  return FormatInserts(joined, {speed, seek, std::u16string(TEXT_NOT_AVAILABLE), std::u16string(TEXT_NOT_AVAILABLE)});
}

// Memory that is big enough is always recommended, so memory that is not can only have failed on
// size. For a disk, lack of space is named before lack of speed.
unsigned Explanation(const DeviceRecord& device, const DeviceVerdict& verdict) {
  const bool memory = IsMemoryDevice(device);
  if (!verdict.recommended) {
    if (memory) return IDS_WIZ_LOW_MEMORY;
    return verdict.bigEnough ? IDS_WIZ_SLOW_DEVICE : IDS_WIZ_LOW_SPACE;
  }
  if (memory)
    return device.Kind == DEVICE_KIND_UNMANAGED_MEMORY ? IDS_DESCRIPTION_UNMANAGED_MEMORY
                                                       : IDS_DESCRIPTION_SYSTEM_MEMORY;
  if (!verdict.fastRead) return IDS_WIZ_FAST_SEEK;
  return verdict.fastSeek ? IDS_WIZ_FAST_BOTH : IDS_WIZ_FAST_READ;
}

}  // namespace

DeviceVerdict JudgeDevice(const DeviceRecord& device, LONG baselineSpeed, LONG baselineSeek) {
  DeviceVerdict verdict;
  const bool memory = IsMemoryDevice(device);
  verdict.bigEnough = device.CacheSize > WIZARD_LEAST_CACHE;
  // Integer division: against a baseline of 10000 the seek time may be at most 2500. With a
  // baseline of 0 only a seek time of 0 or less passes.
  verdict.fastSeek = device.SeekTime <= baselineSeek / 4;
  verdict.fastRead = device.ReadSpeed > baselineSpeed;
  // Size is required of every device. Beyond that, a state other than DEVICE_STATE_NO_CACHE_FILE
  // is enough; a device in that state needs a fast seek or must be memory.
  verdict.recommended =
      verdict.bigEnough && (device.State != DEVICE_STATE_NO_CACHE_FILE || verdict.fastSeek || memory);
  verdict.highly = verdict.recommended && (memory || (verdict.fastSeek && verdict.fastRead));
  return verdict;
}

int SpeedRatioTenths(const DeviceRecord& device, LONG baselineSpeed, LONG baselineSeek) {
  const LONG baseline = RandomReadScore(baselineSpeed, baselineSeek);
  // Keeps the division below from a zero divisor; SpeedLine shows the negative result as not
  // available.
  if (baseline <= 0) return -1;
  const double ratio = static_cast<double>(RandomReadScore(device.ReadSpeed, device.SeekTime)) / baseline + 1;
  // Rounded down: scores of 50 against 20 give 2.5 + 1 = 3.5, hence 35.
  return static_cast<int>(std::floor(ratio * 10));
}

std::u16string DetectedEntryText(const DeviceRecord& device, LONG baselineSpeed, LONG baselineSeek,
                                 const std::function<std::u16string(unsigned)>& text) {
  const DeviceVerdict verdict = JudgeDevice(device, baselineSpeed, baselineSeek);
  const char16_t* colour = !verdict.recommended ? u"#880000" : verdict.highly ? u"#00aa00" : u"#007700";
  const unsigned verdictText =
      !verdict.recommended ? IDS_WIZ_NOT_RECOMMENDED : verdict.highly ? IDS_WIZ_HIGHLY_RECOMMENDED : IDS_WIZ_RECOMMENDED;

  // The device's text is escaped so that characters such as "<" in it are not read as tags; the
  // loaded strings are inserted as they are.
  std::u16string entry = u"<b>" + EscapeMarkup(GetDeviceText(device)) + u"</b> <i>" +
                         FormatPrintf(text(IDS_WIZ_CACHE_SIZE), {std::int64_t(device.CacheSize / WIZARD_MIB)}) +
                         u"</i><br>";
  entry += u"<b><font color=\"" + std::u16string(colour) + u"\">" + text(verdictText) + u"</font></b><br><br>";
  if (!IsMemoryDevice(device)) {
    // Bytes per second become MiB per second and microseconds become milliseconds: 104857600 shows
    // as 100.00 and 8500 as 8.50.
    entry += SpeedLine(text(IDS_WIZ_SPEED_LINE), TwoDecimals(device.ReadSpeed / 1024.0 / 1024.0),
                       TwoDecimals(device.SeekTime / 1000.0), SpeedRatioTenths(device, baselineSpeed, baselineSeek));
    entry += u"<br><br>";
  }
  entry += text(Explanation(device, verdict));
  entry += u"<br>";
  return entry;
}

}  // namespace zv
