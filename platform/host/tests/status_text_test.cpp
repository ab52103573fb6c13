/*
 * Checks the text made from an NTSTATUS: its code as 0x and eight hex digits, then the errno's
 * words where the status maps to a telling one.
 */
#include "platform/host/status_text.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusText, NamesTheCauseInWordsOnlyWhereItIsKnown) {
  const struct Case {
    NTSTATUS status;
    const char* text;
  } cases[] = {
      {STATUS_DEVICE_BUSY, "0x80000011: Device or resource busy"},
      {STATUS_ACCESS_DENIED, "0xC0000022: Permission denied"},
      {STATUS_UNSUCCESSFUL, "0xC0000001"},  // no errno says more than "input/output error"
      {STATUS_SUCCESS, "0x00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::StatusText(c.status), c.text);
}

}  // namespace
