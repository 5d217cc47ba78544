/*
 * Checks the 24-bit BMP writer byte for byte, checks that the bundled splash picture is exactly
 * what that writer produces for its own pixels, and checks that the logo file is rewritten in full
 * on each call and throws plat::SystemError when the file or its folder cannot be written. U32
 * reads a little-endian 32-bit header field at a byte offset so the tests can check single fields
 * of the large splash picture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/resources/SplashPicture.h"
#include "launcher/state/Bitmap.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"

namespace {

using namespace korvan::state;
using korvan::testing::TempDrive;
using namespace std::string_literals;

// Little-endian: the byte at `at` is the lowest. Each char goes through unsigned char first, so
// bytes at or above 0x80 are not sign-extended into the upper bits.
std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

TEST(Bitmap, HeaderAndPaddedRows) {
  // 2 x 2 pixels: rows of 6 bytes, padded to 8 in the file.
  const std::string rows =
      "\x01\x02\x03\x04\x05\x06"
      "\x11\x12\x13\x14\x15\x16";
  // Each 2-pixel row is 6 bytes and is padded to the next multiple of 4, which is 8. So the pixel
  // data is 2 x 8 = 16 bytes, and 54 header bytes + 16 = 70 is the file size written at offset 2.
  const std::string bmp = EncodeBmp24(2, 2, rows);
  const std::string expected =
      "BM"
      "\x46\0\0\0"
      "\0\0\0\0"
      "\x36\0\0\0"  // size 70, reserved, pixels at 54
      "\x28\0\0\0"
      "\x02\0\0\0"
      "\x02\0\0\0"  // 40-byte header, width, height (bottom-up)
      "\x01\0"
      "\x18\0"
      "\0\0\0\0"
      "\x10\0\0\0"  // planes, 24 bits, no compression, 16 bytes
      "\xC4\x0E\0\0"
      "\xC4\x0E\0\0"  // 3780 pixels per metre
      "\0\0\0\0"
      "\0\0\0\0"  // colours used, important
      "\x01\x02\x03\x04\x05\x06\0\0"
      "\x11\x12\x13\x14\x15\x16\0\0"s;
  EXPECT_EQ(bmp, expected);
  // 13 bytes where 2 x 2 x 3 = 12 are needed throws, and so does a zero width. The writer checks
  // that the size matches exactly rather than truncating or padding.
  EXPECT_THROW(EncodeBmp24(2, 2, rows + "x"), plat::Exception);
  EXPECT_THROW(EncodeBmp24(0, 2, ""), plat::Exception);
}

TEST(Bitmap, SplashPictureIsTheFileWeWrite) {
  const std::string& splash = korvan::resources::SplashPictureBmp();
  // A 1280-pixel row is 3840 bytes, already a multiple of 4, so there is no padding: 3840 x 1024 =
  // 3932160 pixel bytes, plus the 54-byte header, gives 3932214.
  ASSERT_EQ(splash.size(), 3932214u);
  // The offsets follow the header layout in HeaderAndPaddedRows: 10 is the pixel offset, 14 the
  // info header size, 18 and 22 the width and height, and 38 and 42 the resolution.
  EXPECT_EQ(U32(splash, 10), 54u);
  EXPECT_EQ(U32(splash, 14), 40u);
  EXPECT_EQ(U32(splash, 18), 1280u);
  EXPECT_EQ(U32(splash, 22), 1024u);
  EXPECT_EQ(U32(splash, 38), 3780u);
  EXPECT_EQ(U32(splash, 42), 3780u);
  // Same header and bytes as our own writer gives for its pixels.
  EXPECT_TRUE(EncodeBmp24(1280, 1024, std::string_view(splash).substr(54)) == splash);
}

TEST(LogoFile, ReplacedEveryTime) {
  TempDrive root;
  const std::string logo = root.Path("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp");
  const std::string bmp = EncodeBmp24(1, 1, "\x10\x20\x30");
  // The existing file is much longer than the new picture, so the checks below prove no old tail
  // survives the write. The second write shows that a file already holding the same picture is
  // rewritten without error.
  root.Put("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp", std::string(5000, 'x'));
  WriteLogoFile(logo, bmp);
  EXPECT_EQ(root.Get("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), bmp);
  WriteLogoFile(logo, bmp);
  EXPECT_EQ(root.Get("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), bmp);
}

TEST(LogoFile, ReadOnlyOrNoFolderIsAnError) {
  TempDrive root;
  // The Client folder does not exist, and the writer does not create it. The second throw comes
  // from the file whose write permission was removed, and its content must stay "old".
  EXPECT_THROW(WriteLogoFile(root.Path("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), "BM"), plat::SystemError);
  root.Put("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp", "old");
  std::filesystem::permissions(root.Host("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"),
                               std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  EXPECT_THROW(WriteLogoFile(root.Path("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), "BM"), plat::SystemError);
  EXPECT_EQ(root.Get("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), "old");
}

#ifdef _WIN32
TEST(LogoFile, LockedIsAnError) {
  TempDrive root;
  root.Put("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp", "old");
  const std::string logo = root.Path("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp");
  {
    // A read handle held open makes the write fail. Once the block ends and the handle is closed,
    // the same call succeeds.
    plat::fs::File held = plat::fs::File::OpenRead(logo);
    EXPECT_THROW(WriteLogoFile(logo, "BM"), plat::SystemError);
  }
  EXPECT_EQ(root.Get("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), "old");
  WriteLogoFile(logo, "BM");
  EXPECT_EQ(root.Get("\\Korvan\\Bin\\Client\\LogoKorvan.Bmp"), "BM");
}
#endif

}  // namespace
