/*
 * Inflates the compressed splash picture once, on first use, and hands every caller the same BMP
 * file image by reference.
 */
#include "launcher/resources/SplashPicture.h"

#include <zlib.h>

#include <stdexcept>

namespace korvan::resources {

const std::string& SplashPictureBmp() {
  static const std::string bmp = [] {
    std::string_view z = SplashPictureCompressed();
    // 3932214 is 54 header bytes plus 1280*1024*3 pixel bytes; a larger result makes uncompress
    // fail instead of overflowing the buffer.
    std::string out(3932214, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                   static_cast<uLong>(z.size())) != Z_OK)
      throw std::runtime_error("The splash picture is damaged");
    out.resize(size);
    return out;
  }();
  return bmp;
}

}  // namespace korvan::resources
