// A line of text that opens a help topic when clicked: drawn blue and underlined in the window's font, with
// the hand cursor over it. Any window can make one of its texts a link; the link keeps its own topic.
#pragma once

#include "ui/colour.h"
#include "ui/help_opener.h"

#include <string>

namespace zv::ui {

enum class HyperlinkState { Normal, Hover };
enum class MouseButton { Left, Right, Middle };

class Hyperlink {
 public:
  static constexpr const char16_t* kHelpFile = u"Zenvaro.chm";
  static constexpr Colour kTextColour = Colour::Rgb(0, 0, 255);

  Hyperlink(HelpOpener& opener, std::u16string topic);

  // Making a link of the same text again only changes where it leads.
  void SetTopic(std::u16string topic) { m_topic = std::move(topic); }
  const std::u16string& Topic() const { return m_topic; }

  HyperlinkState State() const { return m_state; }
  void MouseEnter() { m_state = HyperlinkState::Hover; }
  void MouseLeave() { m_state = HyperlinkState::Normal; }
  // The left button opens the topic as it goes down; the other buttons do nothing.
  void MousePress(MouseButton button);

 private:
  HelpOpener& m_opener;
  std::u16string m_topic;
  HyperlinkState m_state = HyperlinkState::Normal;
};

}  // namespace zv::ui
