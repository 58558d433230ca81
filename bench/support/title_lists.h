// Long block and allow lists, as a legacy server or the session features may send them: 16,000
// plain entries in each, "Title 0" to "Title 15999" blocked and "Title 0 - Viewer" to
// "Title 15999 - Viewer" allowed, some 170,000 characters of list text each, many times what one
// compiled expression holds (the filter compiles them in parts). The allow list's last entry is a
// star: it admits every title, but only after a title has been tried against every other entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/title_filter.h"

namespace kestrano::bench {

inline constexpr int kListEntries = 16000;

inline std::string numbered_titles(const std::string& suffix, bool then_a_star) {
  std::vector<std::string> entries;
  for (int i = 0; i < kListEntries; ++i)
    entries.push_back("Title " + std::to_string(i) + suffix);
  if (then_a_star)
    entries.push_back("*");
  return capture::join_wildcard_patterns(entries);
}

// The filter of those lists; nothing when the engine refuses them.
inline std::optional<capture::ApplicationFilter> sixteen_thousand_entries() {
  auto filter = capture::create_application_filter(numbered_titles("", false),
                                                   numbered_titles(" - Viewer", true));
  if (!filter)
    return std::nullopt;
  return std::move(filter).value();
}

}  // namespace kestrano::bench
