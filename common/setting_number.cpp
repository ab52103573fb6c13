/*
 * Turns the text of a setting into an int and tells an installed reporter about texts that are not
 * numbers. The two halves are separate: ParseSettingNumber reports nothing, so
 * ReportUnreadableSetting has to be called for a text it refused. The set of values already told
 * is shared by all callers and guarded by its mutex.
 */
#include "common/setting_number.h"

#include "platform/base/replaceable.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

namespace zv {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // Above both bases, so the digit check refuses the character.
  return 99;
}

Replaceable<UnreadableSettingReporter>& TheReporter() {
  static auto* reporter = new Replaceable<UnreadableSettingReporter>(nullptr);
  return *reporter;
}

struct Reported {
  std::mutex mutex;
  std::set<std::pair<std::string, std::u16string>> values;
};

Reported& TheReported() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* reported = new Reported;
  return *reported;
}

}  // namespace

std::optional<int> ParseSettingNumber(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const bool negative = !text.empty() && text.front() == u'-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // A bare "0x" has only two units, stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // The negative side reaches one further: 2147483648 is taken after a minus sign, 2147483647
  // without one.
  const std::int64_t limit =
      negative ? -std::int64_t{std::numeric_limits<int>::min()} : std::int64_t{std::numeric_limits<int>::max()};
  std::int64_t value = 0;
  for (char16_t c : text) {
    const int digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so the next multiplication cannot overflow 64 bits.
    if (value > limit) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

UnreadableSettingReporter SetUnreadableSettingReporter(UnreadableSettingReporter reporter) {
  Reported& reported = TheReported();
  std::lock_guard lock(reported.mutex);
  reported.values.clear();  // the new reporter heard of none of them
  return TheReporter().Exchange(std::move(reporter));
}

void ReportUnreadableSetting(std::string_view key, std::u16string_view text, std::string_view file,
                             int defaultValue) {
  const UnreadableSettingReporter reporter = TheReporter().Get();
  if (!reporter) return;
  {
    Reported& reported = TheReported();
    std::lock_guard lock(reported.mutex);
    // The file is not part of the pair: the same key and text from another file are not told
    // again.
    if (!reported.values.emplace(std::string(key), std::u16string(text)).second) return;
  }
  // Called after the lock is released, so a reporter may itself report or install another one
  // without a deadlock.
  reporter(key, text, file, defaultValue);
}

}  // namespace zv
