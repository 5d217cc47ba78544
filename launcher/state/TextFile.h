#pragma once
// The installation's local state files under "C:\Korvan": text files read and
// written by the system's rules, the high-water mark "Controller.Txt", the
// pass code "UltimoPassCode.txt", the logo "LogoKorvan.Bmp" and the launcher's
// own folders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "InstallationPaths.h"

namespace korvan::state {

inline constexpr std::string_view kArqController = paths::kController;
inline constexpr std::string_view kArqPassCode = paths::kPassCode;
inline constexpr std::string_view kArqLogo = paths::kLogo;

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

// The number syntax of the high-water mark (see Mark.cpp); false leaves value 0.
bool TryParseMark(std::string_view line, std::int32_t& value);
// The update run's first step: read, normalise, write back; returns the mark.
// Raises when the file can't be read/written.
std::int32_t ReadAndNormaliseMark(const std::string& path);
void WriteMark(const std::string& path, std::int32_t id);  // one ANSI line + CR LF, atomically

// The first line, exactly as read; "" when the file is missing. Raises
// plat::Exception when the file holds no line (zero bytes) or can't be read.
std::string ReadPassCode(const std::string& path);

// base, base\Bin, base\Bin\Client, base\Bin\Client\Dll, base\Temp, in this
// order; a folder that can't be made is passed over.
void EnsureInstallationFolders(const std::string& base);

// A 24-bit bottom-up BMP file image (40-byte header, 3780 pixels per metre,
// pixel data at 54). `bottomUpRows` holds `height` rows of width*3 bytes
// (blue, green, red), bottom row first, without padding; each row is padded
// to four bytes in the file. Raises plat::Exception when the sizes disagree.
std::string EncodeBmp24(int width, int height, std::string_view bottomUpRows);
// Creates or replaces the file in place; raises (SystemError) when it can't,
// e.g. the folder is missing or the file is read-only or locked.
void WriteLogoFile(const std::string& path, std::string_view bmpFileImage);

}  // namespace korvan::state
