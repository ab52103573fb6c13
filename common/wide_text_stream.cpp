/*
 * Loads a file whole, decodes it and drops the CR of each CR LF before the first Get; reading then
 * only moves an index through the finished text. Open gathers the bytes and passes them to the
 * constructor, which also serves bytes already in memory.
 */
#include "common/wide_text_stream.h"

#include "common/handle_holder.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"

namespace zv {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr DWORD kChunk = 64 * 1024;

// A mark is looked for whichever encoding was asked for, and cut off so that it does not turn up
// as a first character U+FEFF.
std::u16string Decode(std::string_view bytes, TextEncoding encoding) {
  if (bytes.starts_with(kUtf8Mark)) {
    bytes.remove_prefix(kUtf8Mark.size());
    encoding = TextEncoding::Utf8;
  } else if (bytes.starts_with(kUtf16LeMark)) {
    bytes.remove_prefix(kUtf16LeMark.size());
    encoding = TextEncoding::Utf16Le;
  }
  if (encoding == TextEncoding::Utf8) return Utf8ToUtf16(bytes);
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {  // an odd last byte is no character
    // Low byte first: 0x41 0x00 gives U+0041. The casts to unsigned char keep a byte from 0x80 up
    // from being sign-extended over the other half.
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return text;
}

std::u16string WithoutCarriageReturnsBeforeLineFeeds(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF goes: CR CR LF becomes CR LF, and a lone CR stays.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

WideTextStream::WideTextStream(std::string_view bytes, TextEncoding encoding)
    : m_text(WithoutCarriageReturnsBeforeLineFeeds(Decode(bytes, encoding))) {}

std::optional<WideTextStream> WideTextStream::Open(LPCWSTR path, TextEncoding encoding) {
  HandleHolder file;
  file.Set(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data() + have, kChunk, &read, nullptr)) return std::nullopt;
    bytes.resize(have + read);
    // A short read is not taken for the end; only a read of 0 bytes is.
    if (read == 0) break;
  }
  return WideTextStream(bytes, encoding);
}

bool WideTextStream::Get(char16_t& unit) {
  // Taking the last unit does not set m_atEnd; the next call does.
  if (m_next >= m_text.size()) {
    m_atEnd = true;
    return false;
  }
  unit = m_text[m_next++];
  return true;
}

}  // namespace zv
