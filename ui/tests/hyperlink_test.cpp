/*
 * Checks a help link in two ways: how it reacts to the mouse and to a new topic, using an opener
 * that records its calls, and what the browser opener finally launches. In the first test a row of
 * steps is played on a fresh link before its state and the calls are compared; the second compares
 * the recorded commands.
 */
#include "ui/hyperlink.h"

#include "common/tests/language_world.h"
#include "ui/testsupport/recording_help_opener.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

using zv::ui::HyperlinkState;
using zv::ui::MouseButton;
using Calls = std::vector<zvtest::RecordingHelpOpener::Call>;

enum class Step { Enter, Leave, Left, Right, Middle, NewTopic };

const std::u16string kTopic = u"::/faq/unmanaged_ram.html";
const std::u16string kOtherTopic = u"::/steps/add_device.html";

// Hovering and opening are independent: in the last case the link is pressed without the mouse
// having entered, so both topics open in turn while the state stays Normal.
TEST(Hyperlink, OpensItsTopicOnTheLeftButtonAndFollowsTheMouse) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    HyperlinkState state;
    Calls opened;
  } cases[] = {
      {"a new link", {}, HyperlinkState::Normal, {}},
      {"the mouse over it", {Step::Enter}, HyperlinkState::Hover, {}},
      {"the mouse gone again", {Step::Enter, Step::Leave}, HyperlinkState::Normal, {}},
      {"a left click", {Step::Enter, Step::Left}, HyperlinkState::Hover, {{u"Zenvaro.chm", kTopic}}},
      {"two left clicks", {Step::Enter, Step::Left, Step::Left}, HyperlinkState::Hover,
       {{u"Zenvaro.chm", kTopic}, {u"Zenvaro.chm", kTopic}}},
      {"the other buttons", {Step::Enter, Step::Right, Step::Middle}, HyperlinkState::Hover, {}},
      {"a new topic, then a click", {Step::NewTopic, Step::Enter, Step::Left}, HyperlinkState::Hover,
       {{u"Zenvaro.chm", kOtherTopic}}},
      {"a click, a new topic, a click", {Step::Left, Step::NewTopic, Step::Left}, HyperlinkState::Normal,
       {{u"Zenvaro.chm", kTopic}, {u"Zenvaro.chm", kOtherTopic}}},
  };
  for (const auto& c : cases) {
    zvtest::RecordingHelpOpener opener;
    zv::ui::Hyperlink link(opener, kTopic);
    for (const Step step : c.steps) {
      switch (step) {
        case Step::Enter: link.MouseEnter(); break;
        case Step::Leave: link.MouseLeave(); break;
        case Step::Left: link.MousePress(MouseButton::Left); break;
        case Step::Right: link.MousePress(MouseButton::Right); break;
        case Step::Middle: link.MousePress(MouseButton::Middle); break;
        case Step::NewTopic: link.SetTopic(kOtherTopic); break;
      }
    }
    EXPECT_EQ(link.State(), c.state) << c.what;
    EXPECT_EQ(opener.calls, c.opened) << c.what;
  }
}

// The browser gets the page of the help beside the program, or the online help for the topic when that help
// is missing, each as one argument of the opener.
TEST(Hyperlink, TheBrowserOpensTheHelpPageOrTheOnlineHelp) {
  zvtest::LanguageWorld world("ZVRES 1\n");
  zv::ui::BrowserHelpOpener browser;
  zv::ui::Hyperlink link(browser, kTopic);
  // Pressed before the help exists, so this goes online. The file written next makes the same link
  // open the local page, so the help is looked for again at the second press.
  link.MousePress(MouseButton::Left);
  world.program.WriteFile("Zenvaro.chm/faq/unmanaged_ram.html", "<html></html>");
  link.MousePress(MouseButton::Left);
  // canonical fails on a path that does not exist, so this comes after the file is written. It
  // also resolves symbolic links, and the page is expected under that resolved path.
  const std::string help = std::filesystem::canonical(world.program.folder() + "/Zenvaro.chm").string();
  EXPECT_EQ(world.opener.calls(),
            (std::vector<std::vector<std::string>>{
                {"xdg-open", "https://www.zenvaro.com/go/?url=zvhelp&lang=&section=%3A%3A%2Ffaq%2Funmanaged_ram.html"},
                {"xdg-open", "file://" + help + "/faq/unmanaged_ram.html"}}));
}

}  // namespace
