#pragma once
#include <string>
#include <string_view>

namespace korvan::resources {

// The splash picture as kept in the program: a zlib-compressed BMP file image.
std::string_view SplashPictureCompressed();
// The splash picture as a BMP file image (1280 x 1024, 24 bits, 3,932,214 bytes).
const std::string& SplashPictureBmp();

}  // namespace korvan::resources
