/*
 * Turns the generated JSON texts of the failure page into two language tables and reproduces what
 * the page does with a client state. Each state name maps to variants of a title template and line
 * templates, and each variant lists the data fields that are empty for it. `describe` picks the
 * variant whose list matches the fields that are actually empty in the data and fills the
 * templates. `show_client_state` wraps that with the page's log lines, and `Texts::program` parses
 * the built-in document once on first use.
 */
#include "shell/failure_page.h"

#include <algorithm>

#include "base/fatal.h"

namespace kestrano::shell::failure_page {

namespace {

using Error = std::string;

// Returns a pointer into `object`, valid only while `object` lives. Its error names the missing
// key, which the parser passes up unchanged.
base::Result<const Json*, Error> member(const Json& object, std::string_view key) {
  if (!object.is_object())
    return base::unexpected("expected an object holding `" + std::string(key) + "`");
  const auto it = object.find(std::string(key));
  if (it == object.end())
    return base::unexpected("no `" + std::string(key) + "`");
  return &*it;
}

base::Result<std::string, Error> text(const Json& object, std::string_view key) {
  auto value = member(object, key);
  if (!value)
    return base::unexpected(value.error());
  if (!(*value)->is_string())
    return base::unexpected("`" + std::string(key) + "` is not a text");
  return (*value)->get<std::string>();
}

// Each list element is either a literal string or an object {"field": name}. For example ["Code ",
// {"field": "code"}] gives a literal piece and a field piece, and any other element fails for
// lacking a text `field`.
base::Result<Template, Error> template_of(const Json& pieces) {
  if (!pieces.is_array())
    return base::unexpected(std::string("a template is not a list"));
  Template out;
  for (const Json& piece : pieces) {
    if (piece.is_string()) {
      out.push_back({piece.get<std::string>(), false});
      continue;
    }
    auto field = text(piece, "field");
    if (!field)
      return base::unexpected("a template's piece: " + field.error());
    out.push_back({std::move(*field), true});
  }
  return out;
}

// Reads `title` as a template and `lines` as a list of templates. It serves both the per-state
// variants and the `unexpected` fallback, and callers read `empty` separately.
template <class V>
base::Result<V, Error> described(const Json& entry) {
  V variant;
  auto title = member(entry, "title");
  if (!title)
    return base::unexpected(title.error());
  auto made = template_of(**title);
  if (!made)
    return base::unexpected(made.error());
  variant.title = std::move(*made);
  auto lines = member(entry, "lines");
  if (!lines)
    return base::unexpected(lines.error());
  if (!(*lines)->is_array())
    return base::unexpected(std::string("`lines` is not a list"));
  for (const Json& line : **lines) {
    auto piece = template_of(line);
    if (!piece)
      return base::unexpected(piece.error());
    variant.lines.push_back(std::move(*piece));
  }
  return variant;
}

// A field's text: a string as it is; anything else, or no field, the empty text.
std::string field_text(const Json& data, const std::string& name) {
  if (!data.is_object())
    return {};
  const auto it = data.find(name);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The state's JSON text as the page logs it (JSON.stringify): compact, keys in their order.
std::string json_text(const Json& value) {
  // Produces compact output with no indentation and keeps non-ASCII characters as they are.
  // Invalid UTF-8 is replaced rather than throwing, so logging never fails.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A field piece is looked up in the data, a literal piece is copied, and the results are
// concatenated. With pieces "Code " + field code, {"code": "42"} gives "Code 42", while {"code":
// 7} gives "Code ".
std::string render(const Template& pieces, const Json& data) {
  std::string out;
  for (const Piece& piece : pieces)
    out += piece.field ? field_text(data, piece.text) : piece.text;
  return out;
}

}  // namespace

Description Language::describe(const Json& state, bool& unexpected) const {
  // The empty object stands in for a missing or null "data", so `data` is never null and every
  // field reads as empty.
  static const Json no_data = Json::object();
  const Json* data = &no_data;
  const Json* name = nullptr;
  if (state.is_object()) {
    if (auto it = state.find("state"); it != state.end())
      name = &*it;
    if (auto it = state.find("data"); it != state.end() && !it->is_null())
      data = &*it;
  }
  const Variant* chosen = nullptr;
  if (name && name->is_string()) {
    const auto& wanted = name->get_ref<const std::string&>();
    // This is a linear search by name in document order. Only the first table entry with the
    // wanted name is used.
    for (const auto& [state_name, variants] : states_) {
      if (state_name != wanted)
        continue;
      // The variant whose empty fields are those that are empty here: the generator wrote one for
      // each subset of the fields that the description reads, the last with all of them.
      std::vector<std::string> empty;
      // After parsing, the last variant is the one with the most empty fields, the full field set.
      // `empty` is built in that variant's sorted order, so it compares equal to the sorted
      // variant lists. Example: with fields a and b and data a="x", b="", the computed list is
      // [b], which selects the variant listing only b.
      for (const std::string& field : variants.back().empty)
        if (field_text(*data, field).empty())
          empty.push_back(field);
      // There is no break, so if two variants list the same fields the later one wins.
      for (const Variant& variant : variants)
        if (variant.empty == empty)
          chosen = &variant;
      break;
    }
  }
  // An unknown name, a name that is not a string, a missing name or a state with no matching
  // variant all fall back to the generic description with the same data, and `unexpected` reports
  // it.
  unexpected = chosen == nullptr;
  if (!chosen)
    chosen = &unexpected_;
  Description description{render(chosen->title, *data), {}};
  for (const Template& line : chosen->lines)
    description.lines.push_back(render(line, *data));
  return description;
}

base::Result<Texts, std::string> Texts::parse(std::string_view document) {
  // Parses without exceptions; malformed input yields a discarded value instead of throwing.
  const Json root = Json::parse(document, nullptr, false);
  if (root.is_discarded())
    return base::unexpected(std::string("not JSON"));
  Texts texts;
  auto initial = member(root, "initial");
  if (!initial)
    return base::unexpected(initial.error());
  // All four texts are read before any is checked. The first failure in the order title, short,
  // heading, prefix is reported.
  auto title = text(**initial, "title");
  auto short_text = text(**initial, "short");
  auto heading = text(root, "logFileHeading");
  auto prefix = text(root, "germanLanguagePrefix");
  for (const auto* got : {&title, &short_text, &heading, &prefix})
    if (!*got)
      return base::unexpected(got->error());
  texts.initial_title_ = std::move(*title);
  texts.initial_short_ = std::move(*short_text);
  texts.log_file_heading_ = std::move(*heading);
  texts.german_prefix_ = std::move(*prefix);
  auto tables = member(root, "tables");
  if (!tables)
    return base::unexpected(tables.error());
  // Both tables go through the same steps, writing through the pointer into the English or German
  // table.
  for (auto [key, language] : {std::pair{"en", &texts.english_}, std::pair{"de", &texts.german_}}) {
    auto table = member(**tables, key);
    if (!table)
      return base::unexpected(table.error());
    auto button = text(**table, "revealLogFileButton");
    if (!button)
      return base::unexpected(button.error());
    language->reveal_log_file_button_ = std::move(*button);
    auto states = member(**table, "states");
    if (!states)
      return base::unexpected(states.error());
    if (!(*states)->is_object())
      return base::unexpected(std::string("`states` is not an object"));
    for (const auto& [name, variants] : (*states)->items()) {
      // Rejecting an empty list guarantees that `describe` can take `variants.back()`.
      if (!variants.is_array() || variants.empty())
        return base::unexpected("the state " + name + " has no descriptions");
      std::vector<Language::Variant> made;
      for (const Json& entry : variants) {
        auto variant = described<Language::Variant>(entry);
        if (!variant)
          return base::unexpected("the state " + name + ": " + variant.error());
        auto empty = member(entry, "empty");
        if (!empty || !(*empty)->is_array())
          return base::unexpected("the state " + name + " has no list of empty fields");
        for (const Json& field : **empty) {
          if (!field.is_string())
            return base::unexpected("the state " + name + " names a field that is not a text");
          variant->empty.push_back(field.get<std::string>());
        }
        // Sorting makes the comparison in `describe` independent of the order the generator listed
        // the fields in.
        std::sort(variant->empty.begin(), variant->empty.end());
        made.push_back(std::move(*variant));
      }
      // The variant with every field empty names them all; the lookup takes them from the last.
      std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
        return a.empty.size() < b.empty.size();
      });
      // States keep the document's order, which is the order `describe` searches.
      language->states_.emplace_back(name, std::move(made));
    }
    auto unexpected = member(**table, "unexpected");
    if (!unexpected)
      return base::unexpected(unexpected.error());
    auto fallback = described<Language::Variant>(**unexpected);
    if (!fallback)
      return base::unexpected("the unexpected state: " + fallback.error());
    language->unexpected_ = std::move(*fallback);
  }
  return texts;
}

const Texts& Texts::program() {
  // This function-local static is initialised once, on the first call, and concurrent first
  // callers wait for that initialisation. A parse failure ends the process.
  static const Texts texts = [] {
    auto parsed = parse(generated_texts());
    if (!parsed)
      base::fatal("Bug: the failure page's generated texts do not parse: " + parsed.error());
    return std::move(*parsed);
  }();
  return texts;
}

const Language& Texts::choose(const std::vector<std::string>& languages) const {
  // An empty language list selects English.
  const bool german = std::any_of(languages.begin(), languages.end(), [&](const std::string& l) {
    return l.starts_with(german_prefix_);
  });
  return german ? german_ : english_;
}

PageLogLine languages_line(const std::vector<std::string>& languages) {
  std::string message = "languages: ";
  // For example ["de-DE", "en"] gives "languages: de-DE, en", and an empty list gives "languages:
  // ".
  for (std::size_t i = 0; i < languages.size(); ++i)
    message += (i ? ", " : "") + languages[i];
  return {kInfo, std::move(message)};
}

Shown show_client_state(const Language& language, const base::Result<Json, std::string>& reply) {
  Shown shown;
  Json state;
  if (reply) {
    state = *reply;
  } else {
    shown.log.push_back({kError, "Command `get_client_state` returned an error"});
    state = Json{{"state", "FatalInternalError"}, {"data", reply.error()}};
  }
  // The state is logged before it is checked, including the substituted error state.
  shown.log.push_back({kInfo, "DesktopClientState: " + json_text(state)});
  // Object keys are listed comma-separated without spaces, so {"a": 1, "b": 2} gives "has only
  // a,b". Arrays list their indices ("0,1"), and other values list nothing. `description` stays
  // empty in all these cases.
  if (!state.is_object() || !state.contains("state")) {
    std::string keys;
    if (state.is_object())
      for (const auto& [key, value] : state.items())
        keys += (keys.empty() ? "" : ",") + key;
    else if (state.is_array())
      for (std::size_t i = 0; i < state.size(); ++i)
        keys += (i ? "," : "") + std::to_string(i);
    shown.log.push_back(
        {kError, "Invalid desktop client state, expected field 'state', has only " + keys});
    return shown;
  }
  bool unexpected = false;
  shown.description = language.describe(state, unexpected);
  // The generic description is still shown; the error line is added after it.
  if (unexpected)
    shown.log.push_back(
        {kError, "Received an unexpected shape of `DesktopClientState`: " + json_text(state)});
  return shown;
}

std::string joined_lines(const Description& description) {
  std::string out;
  // Lines are joined with line feeds and no trailing one, so no lines gives the empty text.
  for (std::size_t i = 0; i < description.lines.size(); ++i)
    out += (i ? "\n" : "") + description.lines[i];
  return out;
}

}  // namespace kestrano::shell::failure_page
