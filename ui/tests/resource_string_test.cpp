/*
 * Installs a small string table of its own and checks what a lookup by identifier returns for
 * plain, long, escaped and absent entries.
 */
#include "ui/resource_string.h"

#include "platform/win32/module_api.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResourceString, ReturnsTheWholeStringOfTheTableInUseAndNothingForAMissingId) {
  // A lookup that cut the text at less than 600 units would fail the size check.
  const std::string longText(600, 'x');
  ASSERT_TRUE(zv::win32::SetProgramResources("ZVRES 1\nstring 128 Zenvaro : Control Panel\nstring 7 " + longText +
                                             "\nstring 9 A\\nB\n"));
  EXPECT_EQ(zv::ui::ResourceString(128), u"Zenvaro : Control Panel");
  EXPECT_EQ(zv::ui::ResourceString(7).size(), longText.size());
  EXPECT_EQ(zv::ui::ResourceString(9), u"A\nB");
  EXPECT_EQ(zv::ui::ResourceString(129), u"");
}

}  // namespace
