#pragma once
// What installations are told to fetch, row by row, beside what the bucket
// holds for each, and what would go wrong with it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "publisher/Bucket.h"
#include "publisher/Registry.h"

namespace korvan::publisher {

struct ListedRow {
  DownloadRow Row;
  std::string Key;
  ObjectInfo Object;
  // A missing object, a key that rows of other paths share, a path the
  // launcher would refuse, a login that does not exist.
  std::vector<std::string> Problems;
};

std::vector<ListedRow> ListRows(Bucket& bucket, Registry& registry, std::int32_t since,
                                std::optional<std::int32_t> login);

}  // namespace korvan::publisher
