/*
 * Sorts a command line into an action, options and leftover arguments for the code that carries it
 * out. Switch names are matched on an upper-case copy of each word, while values are cut from the
 * original text. When several action switches appear, the last one wins. A switch that matches
 * nothing is not rejected here but kept, so that the service itself can still read it.
 */
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/win32/nt_service.h"

#include <string_view>

namespace {

using Action = CNTServiceCommandLineInfo::Action;

struct ActionSwitch {
  std::u16string_view name;
  Action action;
};

constexpr ActionSwitch kActions[] = {
    {u"INSTALL", Action::Install},       {u"UNINSTALL", Action::Uninstall},   {u"REMOVE", Action::Uninstall},
    {u"START", Action::Start},           {u"PAUSE", Action::Pause},           {u"CONTINUE", Action::Continue},
    {u"STOP", Action::Stop},             {u"HELP", Action::ShowHelp},         {u"?", Action::ShowHelp},
    {u"DEBUG", Action::RunInConsole},    {u"APP", Action::RunInConsole},      {u"APPLICATION", Action::RunInConsole},
    {u"CONSOLE", Action::RunInConsole},
};

// A value switch: its name with the colon, e.g. "SDN:"; the value is the rest of the argument.
bool TakeValue(std::u16string_view upper, std::u16string_view word, std::u16string_view name, std::u16string* value) {
  // The colon is part of the name, so "SD:" cannot match "SDN:..." and the order of the calls does
  // not matter. "-sdn:My App" stores "My App" with its case kept, and "-sdn:" stores an empty
  // string.
  if (upper.substr(0, name.size()) != name) return false;
  *value = std::u16string(word.substr(name.size()));
  return true;
}

bool ParseTimeout(std::u16string_view digits, DWORD* timeout) {
  // Nine digits give at most 999999999, which fits a 32-bit DWORD, so the loop cannot overflow. On
  // false *timeout keeps its value.
  if (digits.empty() || digits.size() > 9) return false;
  DWORD value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  *timeout = value;
  return true;
}

}  // namespace

void CNTServiceCommandLineInfo::ParseCommandLine(int argc, char** argv) {
  // The two lists start afresh, while the action and the options keep earlier values unless a
  // switch sets them.
  m_arguments.clear();
  m_unknownSwitches.clear();
  for (int i = 0; i < argc; ++i) {
    const std::u16string argument = zv::Utf8ToUtf16(argv[i] != nullptr ? argv[i] : "");
    // The program name stays an argument even when it starts with '/', and so does a lone "-".
    if (i == 0 || argument.size() < 2 || (argument[0] != u'-' && argument[0] != u'/')) {
      m_arguments.push_back(argument);
      continue;
    }
    const std::u16string_view word = std::u16string_view(argument).substr(1);
    const std::u16string upper = zv::Upcase(word);
    bool known = false;
    for (const ActionSwitch& candidate : kActions) {
      if (upper == candidate.name) {
        m_action = candidate.action;
        known = true;
        break;
      }
    }
    if (known) continue;
    if (upper == u"AUTO") {
      m_autoStart = true;
    } else if (upper == u"SILENT") {
      m_silent = true;
    } else if (TakeValue(upper, word, u"SN:", &m_serviceName) || TakeValue(upper, word, u"SDN:", &m_displayName) ||
               TakeValue(upper, word, u"SD:", &m_description) ||
               TakeValue(upper, word, u"SCL:", &m_serviceCommandLine) ||
               TakeValue(upper, word, u"U:", &m_userName) || TakeValue(upper, word, u"P:", &m_password)) {
    } else if (!(upper.substr(0, 2) == u"T:" && ParseTimeout(word.substr(2), &m_timeout))) {
      m_arguments.push_back(argument);  // not the framework's: RunService may want it
      m_unknownSwitches.push_back(argument);
    }
  }
}
