#pragma once
// The logo "LogoKorvan.Bmp" that the launcher writes for the client.
#include <string>
#include <string_view>

#include "shared/InstallationPaths.h"

namespace korvan::state {

inline constexpr std::string_view kArqLogo = paths::kLogo;

// A 24-bit bottom-up BMP file image (40-byte header, 3780 pixels per metre,
// pixel data at 54). `bottomUpRows` holds `height` rows of width*3 bytes
// (blue, green, red), bottom row first, without padding; each row is padded
// to four bytes in the file. Raises plat::Exception when the sizes disagree.
std::string EncodeBmp24(int width, int height, std::string_view bottomUpRows);
// Creates or replaces the file in place; raises (SystemError) when it can't,
// e.g. the folder is missing or the file is read-only or locked.
void WriteLogoFile(const std::string& path, std::string_view bmpFileImage);

}  // namespace korvan::state
