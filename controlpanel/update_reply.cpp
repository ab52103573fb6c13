/*
 * Turns the server's XML into a list of actions in one pass: the document's shape is checked
 * first, then each child element of "actions" becomes an entry if KindOf knows its name. The two
 * getters accept a null element and fall back to the default, so lookups can be chained without
 * tests. The nodes belong to the local document, so texts are copied out as UTF-16 before it goes.
 */
#include "controlpanel/update_reply.h"

#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"

#include <tinyxml.h>

namespace zv {

namespace {

std::optional<UpdateActionKind> KindOf(const char* name) {
  const std::u16string text = Utf8ToUtf16(name);
  if (EqualNoCase(text, u"YESNOURL")) return UpdateActionKind::YesNoUrl;
  if (EqualNoCase(text, u"URL")) return UpdateActionKind::Url;
  if (EqualNoCase(text, u"MESSAGEBOX")) return UpdateActionKind::MessageBox;
  return std::nullopt;
}

}  // namespace

int GetIntAttribute(const TiXmlElement* element, const char* name, int defaultValue) {
  int value = 0;
  if (element && element->QueryIntAttribute(name, &value) == TIXML_SUCCESS) return value;
  return defaultValue;
}

std::u16string GetChildValue(const TiXmlElement* element, const char* child, const std::u16string& defaultValue) {
  const TiXmlElement* found = element ? element->FirstChildElement(child) : nullptr;
  const char* value = found ? found->Attribute("value") : nullptr;
  return value ? Utf8ToUtf16(value) : defaultValue;
}

std::optional<std::vector<UpdateAction>> ParseUpdateReply(const std::string& xml) {
  TiXmlDocument document;
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) return std::nullopt;
  const TiXmlElement* root = document.FirstChildElement("document");
  // A missing root reads as version 0 and fails here, so the dereference below never meets a null.
  if (GetIntAttribute(root, "version", 0) != 1) return std::nullopt;
  const TiXmlElement* actions = root->FirstChildElement("actions");
  if (!actions) return std::nullopt;

  std::vector<UpdateAction> result;
  for (const TiXmlElement* item = actions->FirstChildElement(); item; item = item->NextSiblingElement()) {
    const auto kind = KindOf(item->Value());
    if (!kind) continue;
    result.push_back({*kind, GetChildValue(item, "version", u"1"), GetChildValue(item, "message", u""),
                      GetChildValue(item, "URL", u"")});
  }
  // An "actions" element with no known children gives an empty list, which differs from nullopt.
  return result;
}

}  // namespace zv
