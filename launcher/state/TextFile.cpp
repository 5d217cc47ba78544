/*
 * Turns file bytes into UTF-8 lines tagged with the encoding they came in, and back again.
 * DecodeText picks the encoding from the byte-order mark, cuts at the first NUL and splits the
 * lines. EncodeText joins the lines with CR LF and re-encodes them in the recorded encoding. Load
 * and Save wrap these around a whole-file read and an atomic write, so a file read and saved
 * unchanged keeps its encoding.
 */
#include "launcher/state/TextFile.h"

#include "platform/Encoding.h"
#include "platform/FileSystem.h"

namespace korvan::state {
namespace {

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is no character and is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // Little-endian bytes 41 00 give u'A'; big-endian needs 00 41 for the same unit.
    out += static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
  }
  return out;
}

std::string EncodeUtf16(std::u16string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == text.npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR followed by LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b"; a break at the
    // very end leaves start at the end and adds no empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

TextLines DecodeText(std::string_view bytes) {
  TextLines result;
  std::string utf8;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    result.Encoding = TextEncoding::Utf8Bom;
    // Through UTF-16 and back, so that invalid sequences become U+FFFD.
    utf8 = plat::Utf16ToUtf8(plat::Utf8ToUtf16(UpToNul(bytes.substr(3))));
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool bigEndian = bytes[0] == '\xFE';
    result.Encoding = bigEndian ? TextEncoding::Utf16BE : TextEncoding::Utf16LE;
    std::u16string units = DecodeUtf16(bytes.substr(2), bigEndian);
    // The NUL is looked for among the 16-bit units, because zero bytes are common inside UTF-16
    // characters such as u'A'.
    if (const std::size_t nul = units.find(u'\0'); nul != units.npos) units.resize(nul);
    utf8 = plat::Utf16ToUtf8(units);
  } else {
    result.Encoding = TextEncoding::Ansi;
    utf8 = plat::AnsiToUtf8(UpToNul(bytes));
  }
  result.Lines = SplitLines(utf8);
  return result;
}

std::string EncodeText(const TextLines& text) {
  std::string joined;
  for (const std::string& line : text.Lines) {
    joined += line;
    joined += "\r\n";
  }
  switch (text.Encoding) {
    case TextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + joined;
    case TextEncoding::Utf16LE:
      return "\xFF\xFE" + EncodeUtf16(plat::Utf8ToUtf16(joined), false);
    case TextEncoding::Utf16BE:
      return "\xFE\xFF" + EncodeUtf16(plat::Utf8ToUtf16(joined), true);
    case TextEncoding::Ansi:
      break;
  }
  // ANSI leaves the switch and is converted here, with no mark.
  return plat::Utf8ToAnsi(joined);
}

TextLines LoadTextFile(const std::string& path) { return DecodeText(plat::fs::ReadWholeFile(path)); }

void SaveTextFile(const std::string& path, const TextLines& text) {
  plat::fs::WriteFileAtomic(path, EncodeText(text));
}

}  // namespace korvan::state
