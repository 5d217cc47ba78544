/*
 * Reads flat XML by searching for tags. Elements returns the text between each <name> and the next
 * </name> as views into the document, and ElementText decodes the first of these.
 */
#include "launcher/storage/XmlText.h"

#include <array>
#include <utility>

namespace korvan::storage {

std::vector<std::string_view> Elements(std::string_view document, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">", close = "</" + std::string(name) + ">";
  std::vector<std::string_view> found;
  for (std::size_t at = 0;;) {
    const auto begin = document.find(open, at);
    if (begin == std::string_view::npos) break;
    const auto from = begin + open.size();
    const auto end = document.find(close, from);
    // An unclosed tag ends the search; the results found so far are kept.
    if (end == std::string_view::npos) break;
    found.push_back(document.substr(from, end - from));
    // The search resumes after the close tag, so results never overlap.
    at = end + close.size();
  }
  return found;
}

std::string ElementText(std::string_view document, std::string_view name) {
  const auto found = Elements(document, name);
  return found.empty() ? std::string() : DecodeEntities(found.front());
}

std::string DecodeEntities(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        // substr clips at the end of the text, so a trailing "&am" simply fails to match.
        if (text.substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    // Unknown entities, such as numeric ones, are copied byte by byte.
    if (!decoded) out += text[i++];
  }
  return out;
}

}  // namespace korvan::storage
