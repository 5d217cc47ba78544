#pragma once
// Text files as the system reads and writes them: the byte-order mark picks
// the encoding, lines end at any of the three breaks, writing keeps the
// encoding and ends every line with CR LF.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::state {

enum class TextEncoding { Ansi, Utf8Bom, Utf16LE, Utf16BE };

struct TextLines {
  std::vector<std::string> Lines;  // UTF-8, without line breaks
  TextEncoding Encoding = TextEncoding::Ansi;
};

// The reading rules on bytes already in memory: a byte-order mark selects
// UTF-8, UTF-16 LE or UTF-16 BE, otherwise the ANSI code page; the text ends
// at the first NUL; lines end at CR LF, lone LF or lone CR, and a break at the
// very end starts no further line.
TextLines DecodeText(std::string_view bytes);
// The file image of `text`: its encoding's mark, then every line followed by CR LF.
std::string EncodeText(const TextLines& text);

TextLines LoadTextFile(const std::string& path);  // raises plat::Exception/SystemError on read failure
// Same encoding, mark included; CR LF. Replaces the file atomically.
void SaveTextFile(const std::string& path, const TextLines& text);

}  // namespace korvan::state
