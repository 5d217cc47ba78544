// The logo file for the client: the splash picture as a Windows bitmap file.
#include "launcher/state/Bitmap.h"

#include <cstdint>

#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace korvan::state {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::int32_t kPixelsPerMetre = 3780;  // 96 dots per inch

void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string EncodeBmp24(int width, int height, std::string_view bottomUpRows) {
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) {
    throw plat::Exception("Invalid bitmap size");
  }
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  const std::size_t stride = (row + 3) & ~std::size_t{3};
  if (bottomUpRows.size() != row * static_cast<std::size_t>(height)) {
    throw plat::Exception("Bitmap pixel data does not match its size");
  }
  const auto imageSize = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(height));
  const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;

  std::string out;
  out.reserve(offset + imageSize);
  out += "BM";
  Put32(out, offset + imageSize);
  Put32(out, 0);  // reserved
  Put32(out, offset);
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));  // positive: bottom-up
  Put16(out, 1);                                   // planes
  Put16(out, 24);                                  // bits per pixel
  Put32(out, 0);                                   // BI_RGB, no compression
  Put32(out, imageSize);
  Put32(out, kPixelsPerMetre);
  Put32(out, kPixelsPerMetre);
  Put32(out, 0);  // colours used
  Put32(out, 0);  // important colours
  for (int y = 0; y < height; ++y) {
    out += bottomUpRows.substr(static_cast<std::size_t>(y) * row, row);
    out.append(stride - row, '\0');
  }
  return out;
}

void WriteLogoFile(const std::string& path, std::string_view bmpFileImage) {
  // In place, as any other writer of the file would: a read-only or locked
  // logo is an error the window must show.
  plat::fs::WriteWholeFile(path, bmpFileImage);
}

}  // namespace korvan::state
