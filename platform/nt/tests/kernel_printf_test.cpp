/*
 * Formats values with RtlStringCbPrintfA into small fixed buffers and compares the text. One test
 * goes through a helper and covers conversions and argument sizes; the other calls the function
 * directly to check the status and the text left behind when the result does not fit.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/nt/kernel_printf.h"
#include "platform/nt/unicode_string.h"

namespace {

// Output longer than 127 characters would be cut without notice, because the status is dropped
// here.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[128];
  RtlStringCbPrintfA(buffer, sizeof(buffer), format, args...);
  return buffer;
}

TEST(KernelPrintf, WindowsSizesAndConversions) {
  ULONG big = 0xFFFFFFFFu;
  EXPECT_EQ(Format("%lu", big), "4294967295");
  EXPECT_EQ(Format("%08lX", ULONG(0xC000000D)), "C000000D");
  EXPECT_EQ(Format("0x%08lX", ULONG(0x2A)), "0x0000002A");
  EXPECT_EQ(Format("%d|%i", -5, 12), "-5|12");
  EXPECT_EQ(Format("%ld", LONG(-7)), "-7");
  EXPECT_EQ(Format("%08lx", ULONG(0xabc)), "00000abc");
  EXPECT_EQ(Format("%I64u", ULONGLONG(1) << 40), "1099511627776");
  EXPECT_EQ(Format("%I64d", LONGLONG(-1) << 40), "-1099511627776");
  EXPECT_EQ(Format("%I64X", ULONGLONG(0xDEADBEEF12345678)), "DEADBEEF12345678");
  EXPECT_EQ(Format("%llu", ULONGLONG(5)), "5");
  // Only the low 16 bits count: 0x12345 becomes 0x2345, which is 9029.
  EXPECT_EQ(Format("%hu", 0x12345), "9029");
  EXPECT_EQ(Format("%5d|%-5d|", 42, 42), "   42|42   |");
  EXPECT_EQ(Format("%s and %s", "text", static_cast<const char*>(nullptr)), "text and (null)");
  EXPECT_EQ(Format("%ws", u"C:\\Windows"), "C:\\Windows");
  EXPECT_EQ(Format("%ls|%S", u"wide", u"also"), "wide|also");
  EXPECT_EQ(Format("%ws", u"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(Format("%c%%", 'x'), "x%");
  EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234");
  UNICODE_STRING s = RTL_CONSTANT_STRING(u"\\Device\\X");
  EXPECT_EQ(Format("%wZ", &s), "\\Device\\X");
}

TEST(KernelPrintf, CutsAtTheBufferAndAlwaysTerminates) {
  char buffer[8];
  EXPECT_EQ(RtlStringCbPrintfA(buffer, sizeof(buffer), "%s", "0123456789"), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(buffer, "0123456");
  // Seven characters and the terminator fill the eight bytes exactly.
  EXPECT_EQ(RtlStringCbPrintfA(buffer, sizeof(buffer), "%s", "0123456"), STATUS_SUCCESS);
  // Seven bytes leave six for text. After abcde one is free, but the last character takes two in
  // UTF-8.
  EXPECT_EQ(RtlStringCbPrintfA(buffer, 7, "%ws", u"abcde\u00e9"), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(buffer, "abcde");  // a character is written whole or not at all
  EXPECT_EQ(RtlStringCbPrintfA(buffer, 0, "x"), STATUS_INVALID_PARAMETER);
}

}  // namespace
