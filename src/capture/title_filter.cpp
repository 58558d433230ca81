#include "capture/title_filter.h"

#include <utility>

#include "base/log.h"
#include "base/utf.h"

namespace kestrano::capture {

void append_escaped(std::string& out, std::string_view character) {
  constexpr std::string_view kMeta = "#$&()*+-.?[\\]^{|}~";
  if (character.size() == 1 && kMeta.find(character[0]) != std::string_view::npos) {
    out.push_back('\\');
  }
  out.append(character);
}

namespace legacy {

std::optional<std::string> wildcards_to_regex(std::string_view list_text) {
  if (list_text.empty())
    return std::nullopt;
  std::string out = "^(";
  bool escaped = false;
  std::size_t pos = 0;
  while (pos < list_text.size()) {
    const std::size_t start = pos;
    const base::Utf8CodePoint read = base::decode_utf8(list_text, pos);
    pos += read.length;
    if (!read.valid) {
      // Not UTF-8: the bytes are kept as they are, so that compiling fails instead of the pattern
      // silently changing.
      out.append(list_text.substr(start, pos - start));
      escaped = false;
      continue;
    }
    switch (read.code_point) {
      case U'*':
        out.append(escaped ? "\\*" : ".*");
        break;
      case U'?':
        out.append(escaped ? "\\?" : ".");
        break;
      case U',':
        out.append(escaped ? "," : "|");
        break;
      case U'\\':
        if (!escaped) {
          escaped = true;
          continue;
        }
        out.append("\\\\");
        break;
      default:
        append_escaped(out, list_text.substr(start, pos - start));
        break;
    }
    escaped = false;
  }
  out.append(")$");
  return out;
}

}  // namespace legacy

base::Result<std::optional<Regex>, std::string> wildcards_to_regex(std::string list_text) {
  const std::optional<std::string> pattern = legacy::wildcards_to_regex(list_text);
  if (!pattern)
    return std::optional<Regex>();
  auto regex = Regex::compile(*pattern);
  if (!regex)
    return base::unexpected(std::string(kFilterRegexError));
  return std::optional<Regex>(std::move(regex).value());
}

base::Result<ApplicationFilter, std::string> create_application_filter(std::string block_text,
                                                                       std::string allow_text) {
  auto block = wildcards_to_regex(std::move(block_text));
  if (!block)
    return base::unexpected(std::move(block).error());
  auto allow = wildcards_to_regex(std::move(allow_text));
  if (!allow)
    return base::unexpected(std::move(allow).error());
  ApplicationFilter filter{std::move(block).value(), std::move(allow).value()};
  const auto shown = [](const std::optional<Regex>& regex) -> std::string_view {
    return regex ? std::string_view(regex->as_str()) : std::string_view("<none>");
  };
  base::log_info(kTextUtilsLogTarget, "Created regex filter that blocks '", shown(filter.blocklist),
                 "' and allows '", shown(filter.allowlist), "'");
  return filter;
}

FilterVerdict ApplicationFilter::classify(std::string_view title) const {
  if (title.empty())
    return FilterVerdict::NoTitle;
  if (blocklist && blocklist->is_match(title))
    return FilterVerdict::Blocked;
  if (!allowlist)
    return FilterVerdict::Allowed;
  return allowlist->is_match(title) ? FilterVerdict::Allowed : FilterVerdict::Blocked;
}

bool ApplicationFilter::allows(std::string_view title) const {
  return classify(title) == FilterVerdict::Allowed;
}

}  // namespace kestrano::capture
