#include "platform/host/volume_map.h"

#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/base/zenvaro_root.h"

#include <sys/vfs.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace zv {

namespace {

constexpr long kFuseSuperMagic = 0x65735546;

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

const char* KindName(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::Removable: return "removable";
    case VolumeKind::Ram: return "ram";
    default: return "fixed";
  }
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::string VolumeMap::ConfigPath() { return UnderZenvaroRoot("etc/zenvaro/volumes.conf"); }

std::optional<VolumeMap> VolumeMap::Load(std::string* error) {
  std::ifstream in(ConfigPath());
  if (!in) return VolumeMap{};
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), error);
}

std::optional<VolumeMap> VolumeMap::Parse(std::string_view text, std::string* error) {
  VolumeMap map;
  std::optional<VolumeMapEntry> current;
  int lineNo = 0;
  int sectionLine = 0;
  auto finish = [&]() -> bool {
    if (!current) return true;
    std::string why;
    if (!map.Add(std::move(*current), &why)) {
      SetError(error, "volume at line " + std::to_string(sectionLine) + ": " + why);
      return false;
    }
    current.reset();
    return true;
  };
  std::istringstream lines{std::string(text)};
  std::string raw;
  while (std::getline(lines, raw)) {
    ++lineNo;
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line == "[volume]") {
      if (!finish()) return std::nullopt;
      current.emplace();
      sectionLine = lineNo;
      continue;
    }
    const auto eq = line.find('=');
    if (!current || eq == std::string::npos) {
      SetError(error, "line " + std::to_string(lineNo) + ": expected [volume] or key = value");
      return std::nullopt;
    }
    const std::string key = Trim(std::string_view(line).substr(0, eq));
    const std::string value = Trim(std::string_view(line).substr(eq + 1));
    if (key == "device") {
      current->device = Utf8ToUtf16(value);
    } else if (key == "letter") {
      if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        SetError(error, "line " + std::to_string(lineNo) + ": a letter is one of A to Z");
        return std::nullopt;
      }
      current->letter = AsciiUpper(static_cast<char16_t>(value[0]));
    } else if (key == "kind") {
      if (value == "fixed") current->kind = VolumeKind::Fixed;
      else if (value == "removable") current->kind = VolumeKind::Removable;
      else if (value == "ram") current->kind = VolumeKind::Ram;
      else {
        SetError(error, "line " + std::to_string(lineNo) + ": kind is fixed, removable or ram");
        return std::nullopt;
      }
    } else if (key == "directory") {
      current->directory = value;
    } else if (key == "view") {
      current->view = value;
    } else {
      SetError(error, "line " + std::to_string(lineNo) + ": unknown key " + key);
      return std::nullopt;
    }
  }
  if (!finish()) return std::nullopt;
  return map;
}

bool VolumeMap::Add(VolumeMapEntry entry, std::string* error) {
  static constexpr std::u16string_view kDevicePrefix = u"\\Device\\";
  if (entry.device.size() <= kDevicePrefix.size() ||
      !EqualNoCase(std::u16string_view(entry.device).substr(0, kDevicePrefix.size()), kDevicePrefix) ||
      entry.device.find(u'\\', kDevicePrefix.size()) != std::u16string::npos) {
    SetError(error, "device must be \\Device\\<name>");
    return false;
  }
  if (entry.directory.empty() || entry.directory[0] != '/') {
    SetError(error, "directory must be an absolute path");
    return false;
  }
  if (!entry.view.empty() && entry.view[0] != '/') {
    SetError(error, "view must be an absolute path");
    return false;
  }
  if (FindByDevice(entry.device)) {
    SetError(error, "device named twice");
    return false;
  }
  if (entry.letter && FindByLetter(entry.letter)) {
    SetError(error, "drive letter given twice");
    return false;
  }
  m_entries.push_back(std::move(entry));
  return true;
}

std::string VolumeMap::Format() const {
  std::string out;
  for (const auto& e : m_entries) {
    out += "[volume]\ndevice = " + Utf16ToUtf8(e.device) + "\n";
    if (e.letter) out += std::string("letter = ") + static_cast<char>(e.letter) + "\n";
    out += std::string("kind = ") + KindName(e.kind) + "\ndirectory = " + e.directory + "\n";
    if (!e.view.empty()) out += "view = " + e.view + "\n";
  }
  return out;
}

const VolumeMapEntry* VolumeMap::FindByLetter(char16_t letter) const {
  for (const auto& e : m_entries)
    if (e.letter && e.letter == AsciiUpper(letter)) return &e;
  return nullptr;
}

const VolumeMapEntry* VolumeMap::FindByDevice(std::u16string_view device) const {
  for (const auto& e : m_entries)
    if (EqualNoCase(e.device, device)) return &e;
  return nullptr;
}

std::string VolumeAccessPath(const VolumeMapEntry& entry) {
  struct statfs fs {};
  if (!entry.view.empty() && statfs(entry.view.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic)
    return entry.view;
  return entry.directory;
}

}  // namespace zv
