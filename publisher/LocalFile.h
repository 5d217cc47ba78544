#pragma once
// The files being published, named by paths of this computer (host paths),
// which come from the command line as UTF-8.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Http.h"

namespace korvan::publisher {

std::filesystem::path HostPath(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// Opens a file to read, or raises plat::Exception with a message that names it.
std::ifstream OpenToRead(const std::filesystem::path& path);

// The bytes [offset, offset + length) of a file as a request body, read as
// they are sent (and read again from the start when the request is sent anew).
// `sent` is told how far into the range the bytes handed over reach, as
// they go (from the start again when the request is sent anew).
plat::http::RequestBody FileRangeBody(const std::filesystem::path& path, std::uint64_t offset,
                                      std::uint64_t length, std::function<void(std::uint64_t)> sent = {});

}  // namespace korvan::publisher
