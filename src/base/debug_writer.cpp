/*
 * Builds the string forms of records, tuples, lists and optionals out of values that are already
 * formatted, by handing each stored string to Record::field or append_sequence through a callback
 * that appends it unchanged.
 */
#include "base/debug_writer.h"

namespace kestrano::base {

std::string DebugWriter::record(
    std::string_view name,
    const std::vector<std::pair<std::string_view, std::string>>& fields) const {
  std::string out;
  Record writer(*this, out, name);
  // The callback ignores the writer it is given, since each value arrives as finished text; in the
  // alternate form its inner lines must already be indented for the level of nested().
  for (const auto& field : fields)
    writer.field(field.first, [&](const DebugWriter&) { out += field.second; });
  writer.finish();
  return out;
}

std::string DebugWriter::tuple(std::string_view name, const std::vector<std::string>& items) const {
  std::string out(name);
  append_sequence(out, '(', ')', items,
                  [&](const std::string& item, const DebugWriter&) { out += item; });
  return out;
}

std::string DebugWriter::list(const std::vector<std::string>& items) const {
  std::string out;
  append_sequence(out, '[', ']', items,
                  [&](const std::string& item, const DebugWriter&) { out += item; });
  return out;
}

std::string DebugWriter::optional(const std::optional<std::string>& formatted) const {
  if (!formatted)
    return "None";
  // For example "3" becomes "Some(3)" on one line, or "Some(", then "    3," on its own line, then
  // ")" in the alternate form.
  return tuple("Some", {*formatted});
}

}  // namespace kestrano::base
