// The update server's reply: an XML document whose "document" root (version 1) lists actions under
// "actions". Child elements carry their text in the attribute "value".
#pragma once

#include <optional>
#include <string>
#include <vector>

class TiXmlElement;

namespace zv {

enum class UpdateActionKind { YesNoUrl, Url, MessageBox };

struct UpdateAction {
  UpdateActionKind Kind;
  std::u16string Version;  // "1" when the reply has none
  std::u16string Message;
  std::u16string Url;
};

// The actions in document order, unknown ones left out; none when the reply does not parse, its root is not
// "document" with version 1, or it has no "actions".
std::optional<std::vector<UpdateAction>> ParseUpdateReply(const std::string& xml);

// The element's integer attribute `name`, else `defaultValue`.
int GetIntAttribute(const TiXmlElement* element, const char* name, int defaultValue);
// The attribute "value" of the first child element named `child`, else `defaultValue`.
std::u16string GetChildValue(const TiXmlElement* element, const char* child, const std::u16string& defaultValue);

}  // namespace zv
