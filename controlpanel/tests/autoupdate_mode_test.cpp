/*
 * Runs the start, timer and menu actions of the update check against a private settings root and
 * compares the number of checks started and the value left in the store. Each case stores a
 * starting value, calls the action with a counting callback, and reads the setting back. The
 * tables serve as the state machine: 1 is on, 0 is off, 3 asks at the next start, and 4 or no
 * value becomes 3.
 */
#include "controlpanel/autoupdate_mode.h"

#include "common/settings_store.h"
#include "controlpanel/tests/update_check_fakes.h"
#include "testsupport/private_root.h"
#include "testsupport/program_stand_in.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using zv::ui::MessageAnswer;

// Does double duty: Store writes nothing for it, and Stored returns it as the default when the
// value is absent.
constexpr DWORD kUnset = 0xFFFF;

void Store(DWORD value) {
  if (value != kUnset) zv::CSettingsStore::CurrentUser().SetDword(u"Settings", u"Autoupdate", value);
}

DWORD Stored() { return zv::CSettingsStore::CurrentUser().GetDword(u"Settings", u"Autoupdate", kUnset); }

TEST(AutoupdateMode, AtStartChecksAsksOrPostponesTheQuestion) {
  const struct {
    DWORD before;
    MessageAnswer answer;
    bool asked;
    bool checked;
    DWORD after;
  } cases[] = {
      {1, MessageAnswer::Yes, false, true, 1},
      {0, MessageAnswer::Yes, false, false, 0},
      {3, MessageAnswer::Yes, true, true, 1},
      {3, MessageAnswer::No, true, false, 0},
      {4, MessageAnswer::Yes, false, false, 3},
      {kUnset, MessageAnswer::Yes, false, false, 3},  // never started
      {7, MessageAnswer::Yes, false, false, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    zvtest::PrivateRoot root;
    // Supplies string 128, which the caption expected below has to match.
    zvtest::ProgramStandIn program("ZVRES 1\nstring 128 Zenvaro : Control Panel\n");
    Store(c.before);
    zvtest::RecordingMessages messages;
    messages.yesNoAnswer = c.answer;
    int checks = 0;
    zv::ApplyAutoupdateAtStart(messages, [&] { ++checks; });
    // Must be an ASSERT: the checks below index shown[0], which does not exist if no question
    // came.
    ASSERT_EQ(messages.shown.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(messages.shown[0].text, u"Do you want enable check for updates on startup?");
      EXPECT_EQ(messages.shown[0].caption, u"Zenvaro : Control Panel");
      EXPECT_EQ(messages.shown[0].icon, zv::ui::MessageIcon::Question);
      EXPECT_EQ(messages.shown[0].buttons, zv::ui::MessageButtons::YesNo);
    }
    EXPECT_EQ(checks, c.checked ? 1 : 0);
    EXPECT_EQ(Stored(), c.after);
  }
}

TEST(AutoupdateMode, TheTimerChecksOnlyWhenOnAndTheMenuSwitchesBetweenOnAndOff) {
  const struct {
    DWORD before;
    bool timerChecks;
    bool markBefore;
    DWORD afterToggle;
  } cases[] = {
      {1, true, true, 0}, {0, false, false, 1}, {3, false, false, 1}, {4, false, false, 1}, {kUnset, false, false, 1},
  };
  // A fresh root per case keeps one case's setting from leaking into the next, which matters most
  // for kUnset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    zvtest::PrivateRoot root;
    Store(c.before);
    int checks = 0;
    zv::ApplyAutoupdateOnTimer([&] { ++checks; });
    EXPECT_EQ(checks, c.timerChecks ? 1 : 0);
    // Read before the toggle, because ToggleAutoupdate changes the stored value and returns the
    // new state; from 3 the mark is off and the toggle gives 1.
    EXPECT_EQ(zv::AutoupdateMark(), c.markBefore);
    EXPECT_EQ(zv::ToggleAutoupdate(), c.afterToggle == 1);
    EXPECT_EQ(Stored(), c.afterToggle);
  }
}

}  // namespace
