#include "driver/cache_path.h"

namespace {

// Writes decimal(value) at `out` and pads it with '0' up to `width`; returns the position after it.
WCHAR* PutPaddedDecimal(WCHAR* out, ULONGLONG value, ULONG width) {
  WCHAR digits[20];
  ULONG count = 0;
  do {
    digits[count++] = static_cast<WCHAR>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (ULONG i = 0; i < width; ++i) *out++ = i < count ? digits[count - 1 - i] : u'0';
  return out;
}

}  // namespace

CachePathText FormatCachePath(ULONG index, ULONG suffix) {
  const ULONGLONG number = static_cast<ULONGLONG>(index) + suffix;  // number / 1000 has at most 7 digits
  CachePathText path{};
  WCHAR* out = path.Text;
  for (WCHAR c : CACHE_FOLDER) *out++ = c;
  *out++ = u'\\';
  out = PutPaddedDecimal(out, number / 1000, 8);
  *out++ = u'.';
  out = PutPaddedDecimal(out, number % 1000, 3);
  *out = u'\0';
  return path;
}
