#pragma once
// Packs a folder into one ZIP archive that the launcher's unpacker
// (launcher/extraction) takes as it is: deflate entries, names it accepts, no
// ZIP64. Whatever it would refuse or unpack wrongly is refused here instead,
// before anything is written, naming the file at fault.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::publisher {

struct PackedFile {
  std::string Name;  // as stored: '/'-separated, UTF-8
  std::uint64_t Size = 0;
};

struct PackResult {
  std::vector<PackedFile> Files;  // in archive order, which is by name
  std::uint64_t ArchiveSize = 0;
};

// Packs every regular file under `folder` into a new archive at `zipPath`
// (replacing one already there), entries sorted by name, folders implied by
// the names (an empty folder is left out). `destination` is the launcher's
// folder the archive unpacks into ("C:\Korvan\Bin\Client"); when given, the
// folders an entry needs are checked at their full length there, as the
// unpacker checks them. Raises plat::Exception, with nothing written, for a
// name the unpacker refuses or would change, a symbolic link or special file,
// a file of 4 GiB or more, 65535 files or more, or an archive that could pass
// 4 GiB. The archive is written beside `zipPath` under a temporary name and
// moved there only once whole.
PackResult PackFolder(const std::filesystem::path& folder, const std::filesystem::path& zipPath,
                      std::string_view destination = {});

}  // namespace korvan::publisher
