// The failure page as data, for a window that shows its content without a page engine (the Windows
// program's page window, which has no WebView2): the page's texts in both languages, generated from
// the page's own sources at build time; the choice of a language by the preferred languages; and
// what the page does with the reply of `get_client_state`: the description it shows and the lines
// it logs through the log plugin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/acl.h"

namespace kestrano::shell::failure_page {

struct Description {
  std::string title;
  std::vector<std::string> lines;
  bool operator==(const Description&) const = default;
};

// A line that the page writes through the log plugin ("plugin:log|log"): its level number (3 info,
// 5 error) and its message.
inline constexpr int kInfo = 3;
inline constexpr int kError = 5;
struct PageLogLine {
  int level;
  std::string message;
  bool operator==(const PageLogLine&) const = default;
};

// A text made of literal pieces and fields of the state's "data".
struct Piece {
  std::string text;
  bool field = false;  // `text` names the field
};
using Template = std::vector<Piece>;

// One language's table.
class Language {
 public:
  const std::string& reveal_log_file_button() const { return reveal_log_file_button_; }
  // The description of a state {"state": name, "data": ...}. A field of "data" counts with its
  // text when it is a string; absent, null or of another type it counts as the empty text.
  // `unexpected` is set when the name is none that the page describes (the page then logs it).
  Description describe(const Json& state, bool& unexpected) const;

 private:
  friend class Texts;
  struct Variant {
    std::vector<std::string> empty;  // sorted
    Template title;
    std::vector<Template> lines;
  };
  std::string reveal_log_file_button_;
  std::vector<std::pair<std::string, std::vector<Variant>>> states_;
  Variant unexpected_;
};

class Texts {
 public:
  // The program's texts, generated from the failure page's sources; a document that does not parse
  // is a build defect and ends the process.
  static const Texts& program();
  // The generator's JSON document (src/shell/generators/failure_page_gen.mjs).
  static base::Result<Texts, std::string> parse(std::string_view document);

  // German when any of the preferred languages begins with the page's prefix (case-sensitive),
  // else English.
  const Language& choose(const std::vector<std::string>& languages) const;
  const Language& english() const { return english_; }
  const Language& german() const { return german_; }

  // The page's h1 and short texts before the state has come, and the log-file section's heading.
  const std::string& initial_title() const { return initial_title_; }
  const std::string& initial_short() const { return initial_short_; }
  const std::string& log_file_heading() const { return log_file_heading_; }

 private:
  std::string initial_title_;
  std::string initial_short_;
  std::string log_file_heading_;
  std::string german_prefix_;
  Language english_;
  Language german_;
};

// The page's info line "languages: " + the languages joined by ", ".
PageLogLine languages_line(const std::vector<std::string>& languages);

// What the page does with the reply of "get_client_state": a rejection logs an error and shows the
// state {"state": "FatalInternalError", "data": error}; the state is logged; a state without the
// key "state" logs an error and shows nothing (the initial texts stay); an unknown state's name
// logs an error and shows the generic description.
struct Shown {
  std::optional<Description> description;
  std::vector<PageLogLine> log;
};
Shown show_client_state(const Language& language, const base::Result<Json, std::string>& reply);

// The lines as the page's element shows them: one text, joined by line feeds.
std::string joined_lines(const Description& description);

// The generated document (failure_page_texts.cpp of the build).
std::string_view generated_texts();

}  // namespace kestrano::shell::failure_page
