/*
 * Passes a left press on to the opener, which must outlive the link.
 */
#include "ui/hyperlink.h"

namespace zv::ui {

Hyperlink::Hyperlink(HelpOpener& opener, std::u16string topic) : m_opener(opener), m_topic(std::move(topic)) {}

void Hyperlink::MousePress(MouseButton button) {
  if (button == MouseButton::Left) m_opener.Open(kHelpFile, m_topic);
}

}  // namespace zv::ui
