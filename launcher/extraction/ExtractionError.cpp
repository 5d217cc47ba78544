/*
 * Turns an ExtractionErrorCode into the progress log's text by indexing one table with the code's
 * value and filling its %1 and %2 markers. A compile-time check ties the table to the enum, so a
 * code added without its row, or with its row out of place, stops the build.
 */
#include "launcher/extraction/ExtractionError.h"

#include <array>
#include <utility>

namespace korvan::extraction {
namespace {

using Code = ExtractionErrorCode;

// "%1" and "%2" stand for the two details; a detail the row does not name is dropped.
constexpr std::array<std::pair<Code, std::string_view>, 21> kTexts = {{
    {Code::kCannotOpen, "Cannot open file \"%1\". %2"},
    {Code::kTruncated, "Stream read error"},
    {Code::kDamaged, "Error reading zip file"},
    {Code::kCentralSignature, "Invalid Zip Central Header signature"},
    {Code::kLocalSignature, "Invalid Zip Local Header signature"},
    {Code::kUnsupportedMethod, "Item not found"},
    {Code::kInflate, "%1"},
    {Code::kEncrypted, "Encrypted entry \"%1\" is not supported"},
    {Code::kCrc, "CRC-32 mismatch in entry \"%1\""},
    {Code::kSize, "Size mismatch in entry \"%1\""},
    {Code::kUnsafePath, "Unsafe entry path \"%1\""},
    {Code::kInvalidCharacters, "Invalid characters in path"},
    {Code::kPathTooLong, "The specified path is too long"},
    {Code::kPathFormat, "The path format is not supported"},
    {Code::kDriveNotFound, "The drive cannot be found"},
    {Code::kCannotCreate, "Cannot create file \"%1\". %2"},
    {Code::kWriteFailed, "Stream write error"},
    {Code::kOverlap, "Overlapping entries \"%1\" and \"%2\""},
    {Code::kNoSpace, "Not enough free space to extract %1 bytes"},
    {Code::kZip64, "ZIP64 archives are not supported"},
    {Code::kMultiDisk, "Archives spanning several disks are not supported"},
}};

// One row per code, in the enum's order, so a code cannot be left without its text.
constexpr bool InEnumOrder() {
  // Each row's code must equal its index, and the last code must match the last row, which
  // together make the counts agree.
  for (std::size_t i = 0; i < kTexts.size(); ++i)
    if (static_cast<std::size_t>(kTexts[i].first) != i) return false;
  return static_cast<std::size_t>(Code::kMultiDisk) + 1 == kTexts.size();
}
static_assert(InEnumOrder());

}  // namespace

std::string ExtractionErrorText(ExtractionErrorCode code, std::string_view first, std::string_view second) {
  // Direct indexing by the code's value is sound only because of the check above.
  const std::string_view format = kTexts[static_cast<std::size_t>(code)].second;
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Example: kOverlap with "a.txt" and "b.txt" gives Overlapping entries "a.txt" and "b.txt"; a
    // row without %2 drops the second detail.
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2')) {
      out += format[i + 1] == '1' ? first : second;
      ++i;
    } else {
      // A '%' followed by anything other than 1 or 2 is copied as it stands.
      out += format[i];
    }
  }
  return out;
}

}  // namespace korvan::extraction
