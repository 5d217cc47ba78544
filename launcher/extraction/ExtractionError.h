#pragma once
// Why an extraction failed, as a code for callers and tests to match, and the
// text the progress log shows, made from one table.
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace korvan::extraction {

enum class ExtractionErrorCode {
  kCannotOpen,         // the archive cannot be opened: its full path, the system's text
  kTruncated,          // the archive is empty, or an entry's data ends before its recorded size
  kDamaged,            // no end record, or the central directory is cut short
  kCentralSignature,   // a central header without its signature
  kLocalSignature,     // a local header without its signature
  kUnsupportedMethod,  // a compression method other than stored and deflate
  kInflate,            // zlib failed: its own text
  kEncrypted,          // the entry's name
  kCrc,                // the entry's name
  kSize,               // the entry's name
  kUnsafePath,         // the entry's name
  kInvalidCharacters,
  kPathTooLong,
  kPathFormat,
  kDriveNotFound,
  kCannotCreate,  // a target cannot be created: its full path, the system's text
  kWriteFailed,
  kOverlap,  // the names of the two entries
  kNoSpace,  // the bytes the unpacking needs
  kZip64,
  kMultiDisk,
};

// The text for `code`, with `first` and `second` in the places its table row gives them.
std::string ExtractionErrorText(ExtractionErrorCode code, std::string_view first = {},
                                std::string_view second = {});

class ExtractionError : public plat::Exception {
 public:
  explicit ExtractionError(ExtractionErrorCode code, std::string_view first = {},
                           std::string_view second = {}, bool outOfResources = false)
      : plat::Exception(ExtractionErrorText(code, first, second)),
        code_(code),
        outOfResources_(outOfResources) {}
  ExtractionErrorCode Code() const { return code_; }
  // The disk or the process failed the unpacking, not the archive: no room,
  // a write refused, no file handle left. The same archive may unpack later.
  bool DiskAtFault() const {
    return code_ == ExtractionErrorCode::kNoSpace || code_ == ExtractionErrorCode::kWriteFailed ||
           outOfResources_;
  }

 private:
  ExtractionErrorCode code_;
  bool outOfResources_;
};

}  // namespace korvan::extraction
