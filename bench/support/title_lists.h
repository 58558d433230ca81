// About the longest lists the title filter's engine takes: 8,000 one-character entries in a list
// (distinct characters from U+1000 on), so that the block and the allow list hold 16,000 entries in
// all, as a legacy server may send them. The allow list's last entry is a star: it admits every
// title, but only after a title has been tried against every other entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "capture/title_filter.h"

namespace kestrano::bench {

inline std::string eight_thousand_entries(bool then_a_star) {
  std::vector<std::string> entries;
  for (char16_t c = 0x1000; c < 0x1000 + 8000; ++c)
    entries.push_back(base::utf16_to_utf8(std::u16string(1, c)));
  if (then_a_star)
    entries.push_back("*");
  return capture::join_wildcard_patterns(entries);
}

// The filter of those lists; nothing when the engine refuses them.
inline std::optional<capture::ApplicationFilter> sixteen_thousand_entries() {
  auto filter = capture::create_application_filter(eight_thousand_entries(false),
                                                   eight_thousand_entries(true));
  if (!filter)
    return std::nullopt;
  return std::move(filter).value();
}

}  // namespace kestrano::bench
