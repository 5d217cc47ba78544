#pragma once
// The few element texts read from the storage's XML answers (error documents,
// upload listings). S3's documents are flat and never nest an element inside
// one of the same name, so a search for the tags is enough.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::storage {

// The text of the first <name>...</name> in `document`, entities decoded;
// "" when there is none.
std::string ElementText(std::string_view document, std::string_view name);
// The raw contents of every <name>...</name>, in order, for reading further.
std::vector<std::string_view> Elements(std::string_view document, std::string_view name);
// &amp; &lt; &gt; &quot; &apos; decoded; anything else left as it is.
std::string DecodeEntities(std::string_view text);

}  // namespace korvan::storage
