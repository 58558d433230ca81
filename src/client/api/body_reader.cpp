/*
 * Turns the bytes of an API answer into records. decode_body_text makes UTF-8 text, choosing the
 * encoding from a byte order mark, else from the Content-Type charset, else UTF-8.
 * decode_api_response feeds that text to nlohmann's SAX parser, whose events TreeBuilder turns
 * into a Node tree that keeps duplicate keys and the kinds of numbers. The record readers then try
 * the success envelope and then the error envelope; every record accepts an object or an array of
 * its fields in order. A parse error, or a value fitting neither envelope, becomes a JsonReadError
 * with its line and column.
 */
#include "client/api/body_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/debug_text.h"
#include "base/utf.h"

namespace kestrano::client::api {

// The message is quoted by base::debug_quote; line and column are given as numbers.
std::string debug_form(const JsonReadError& error) {
  return "Error(" + base::debug_quote(error.message) + ", line: " + std::to_string(error.line) +
         ", column: " + std::to_string(error.column) + ")";
}

namespace {

// ---------------------------------------------------------------------------------------------
// The JSON tree. Objects keep every key in order (duplicates included), so that the record
// readers can refuse a key given twice; numbers keep what the record rules need to know.

struct Node {
  // Numbers are sorted only as far as the readers need: Negative and Float keep no value, so every
  // integer field refuses them.
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Negative,  // an integer written with a minus sign
    Unsigned,  // an integer without sign that fits in 64 bits
    Float,     // a fraction, an exponent, or an integer beyond 64 bits
    String,
    Array,
    Object,
    TooDeep,  // nested beyond the reader's limit: kept as a value that no record field accepts
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  // Set only for Unsigned; text is set only for String.
  std::uint64_t number = 0;
  std::string text;
  // The keys of an object; items[i] is the value of keys[i]. The elements of an array.
  std::vector<std::string> keys;
  std::vector<Node> items;
};

// Deeper values are not kept, so that neither the tree nor the recursive readers below can grow
// without bound on a hostile body. No record of the API nests anywhere near this deep.
constexpr std::size_t kMaxDepth = 64;

struct ParseFailure {
  std::string message;
  std::size_t position = 0;
};

// The message of a parse error without the "last read" part, which would quote the body. What
// stands before it is the library's fixed text.
std::string parse_error_message(const nlohmann::detail::exception& ex) {
  // Error id 406 gets this fixed text instead of one cut from what().
  if (ex.id == 406)
    return "number out of range";
  std::string_view what = ex.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
  if (auto column = what.find(", column "); column != std::string_view::npos) {
    if (auto colon = what.find(": ", column); colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
  } else if (auto bracket = what.find("] "); bracket != std::string_view::npos) {
    what.remove_prefix(bracket + 2);
  }
  if (auto last_read = what.find("; last read: "); last_read != std::string_view::npos)
    what = what.substr(0, last_read);
  return std::string(what);
}

// Builds the tree from the library's SAX events.
class TreeBuilder {
 public:
  using Json = nlohmann::json;

  // Every handler returns true, so parsing goes on through skipped values; only parse_error
  // returns false, which stops the parse.
  bool null() { return put(Node::Kind::Null); }
  bool boolean(bool value) {
    if (Node* node = place()) {
      node->kind = Node::Kind::Bool;
      node->boolean = value;
    }
    return true;
  }
  // The value is dropped: no record field takes a signed number.
  bool number_integer(Json::number_integer_t) { return put(Node::Kind::Negative); }
  bool number_unsigned(Json::number_unsigned_t value) {
    if (Node* node = place()) {
      node->kind = Node::Kind::Unsigned;
      node->number = value;
    }
    return true;
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return put(Node::Kind::Float); }
  bool string(Json::string_t& value) {
    if (Node* node = place()) {
      node->kind = Node::Kind::String;
      node->text = std::move(value);
    }
    return true;
  }
  // Marked TooDeep so that no record field accepts it.
  bool binary(Json::binary_t&) { return put(Node::Kind::TooDeep); }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  // stack_.back() is the innermost open object; keys inside a skipped value are not kept.
  bool key(Json::string_t& value) {
    if (skipped_ == 0)
      stack_.back()->keys.push_back(std::move(value));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // Only the position and a message without the quoted input are kept, so body content stays out
    // of the error.
    failure_ = ParseFailure{parse_error_message(ex), position};
    return false;
  }

  Node& root() { return root_; }
  const std::optional<ParseFailure>& failure() const { return failure_; }

 private:
  // The node that the next value fills, or null while inside a skipped value.
  Node* place() {
    if (skipped_ > 0)
      return nullptr;
    if (stack_.empty())
      return &root_;
    // The pointer is used at once: scalars fill it directly, and open() pushes it, after which
    // only its own items grow until it closes.
    return &stack_.back()->items.emplace_back();
  }
  bool put(Node::Kind kind) {
    if (Node* node = place())
      node->kind = kind;
    return true;
  }
  bool open(Node::Kind kind) {
    if (skipped_ > 0) {
      ++skipped_;
      return true;
    }
    Node* node = place();
    // stack_ holds the open containers, so with 64 already open, the 65th nested container becomes
    // a TooDeep node and skipping starts at 1; each deeper open raises skipped_ and each close
    // lowers it, so that container's own close returns skipped_ to 0 without popping the stack.
    if (stack_.size() >= kMaxDepth) {
      node->kind = Node::Kind::TooDeep;
      skipped_ = 1;
      return true;
    }
    node->kind = kind;
    // A node on the stack stays where it is: only the innermost open node gains items.
    stack_.push_back(node);
    return true;
  }
  bool close() {
    if (skipped_ > 0)
      --skipped_;
    else
      stack_.pop_back();
    return true;
  }

  // root_ is the whole document, stack_ the open containers from outermost in, skipped_ the depth
  // inside a TooDeep value, and failure_ is set only by parse_error.
  Node root_;
  std::vector<Node*> stack_;
  std::size_t skipped_ = 0;
  std::optional<ParseFailure> failure_;
};

JsonReadError error_at(std::string message, std::string_view text, std::size_t position) {
  const std::string_view read = text.substr(0, std::min(position, text.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t line_start = read.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
  return JsonReadError{std::move(message), line, column};
}

// ---------------------------------------------------------------------------------------------
// Record readers. Each returns false when the value does not fit, leaving the output unspecified.

struct Field {
  std::string_view name;
  // An optional field may be absent or null; both give a null pointer.
  bool optional = false;
};

// The values of a record's fields in field order; null for an absent optional field (or a null
// one in the array form). False when the value is neither form or breaks a rule.
bool record_fields(const Node& node, std::initializer_list<Field> fields,
                   std::vector<const Node*>& out) {
  out.assign(fields.size(), nullptr);
  if (node.kind == Node::Kind::Array) {
    if (node.items.size() != fields.size())
      return false;
    std::size_t i = 0;
    for (const Field& field : fields) {
      const Node& item = node.items[i];
      out[i] = field.optional && item.kind == Node::Kind::Null ? nullptr : &item;
      ++i;
    }
    return true;
  }
  if (node.kind != Node::Kind::Object)
    return false;
  std::vector<std::string_view> sorted(node.keys.begin(), node.keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return false;
  std::size_t i = 0;
  for (const Field& field : fields) {
    for (std::size_t k = 0; k < node.keys.size(); ++k) {
      if (node.keys[k] == field.name) {
        out[i] = &node.items[k];
        break;
      }
    }
    // A required field that is absent fails; a present optional field that is null counts as
    // absent.
    if (!out[i] && !field.optional)
      return false;
    if (out[i] && field.optional && out[i]->kind == Node::Kind::Null)
      out[i] = nullptr;
    ++i;
  }
  return true;
}

bool read(const Node& node, bool& out) {
  if (node.kind != Node::Kind::Bool)
    return false;
  out = node.boolean;
  return true;
}

bool read(const Node& node, std::string& out) {
  if (node.kind != Node::Kind::String)
    return false;
  out = node.text;
  return true;
}

// Only a non-negative integer within 64 bits is accepted: -1, 1.0 and 1e3 all fail.
bool read(const Node& node, std::uint64_t& out) {
  if (node.kind != Node::Kind::Unsigned)
    return false;
  out = node.number;
  return true;
}

bool read(const Node* node, std::optional<std::string>& out) {
  // A null pointer stands for an absent or null optional field and leaves the value unset.
  if (!node) {
    out.reset();
    return true;
  }
  return read(*node, out.emplace());
}

// A list of texts, or null for none.
bool read_text_list(const Node& node, std::vector<std::string>& out) {
  out.clear();
  if (node.kind == Node::Kind::Null)
    return true;
  if (node.kind != Node::Kind::Array)
    return false;
  out.resize(node.items.size());
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    if (!read(node.items[i], out[i]))
      return false;
  }
  return true;
}

// Every element must be an unsigned integer up to 255: [255,0,0] gives three bytes, while [256],
// [-1] or a null list fails.
bool read_bytes(const Node& node, std::vector<std::uint8_t>& out) {
  if (node.kind != Node::Kind::Array)
    return false;
  out.clear();
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    if (item.kind != Node::Kind::Unsigned || item.number > 255)
      return false;
    out.push_back(static_cast<std::uint8_t>(item.number));
  }
  return true;
}

bool read(const Node& node, ApiErrorDetail& out) {
  std::vector<const Node*> f;
  return record_fields(node, {{"message"}}, f) && read(*f[0], out.message);
}

bool read(const Node& node, RoomCredentials& out) {
  std::vector<const Node*> f;
  return record_fields(node, {{"token"}, {"host"}}, f) && read(*f[0], out.token) &&
         read(*f[1], out.host);
}

bool read(const Node& node, SessionFeaturesApplicationFilter& out) {
  std::vector<const Node*> f;
  return record_fields(node, {{"allowlist"}, {"blocklist"}}, f) &&
         read_text_list(*f[0], out.allowlist) && read_text_list(*f[1], out.blocklist);
}

bool read(const Node& node, SessionFeaturesMarker& out) {
  std::vector<const Node*> f;
  return record_fields(node, {{"color"}, {"displayMs"}, {"fadeMs"}, {"width"}}, f) &&
         read_bytes(*f[0], out.color) && read(*f[1], out.display_ms) && read(*f[2], out.fade_ms) &&
         read(*f[3], out.width);
}

bool read(const Node& node, SessionFeatures& out) {
  std::vector<const Node*> f;
  return record_fields(node, {{"applicationFilter"}, {"marker"}, {"viewerPointer"}}, f) &&
         read(*f[0], out.application_filter) && read(*f[1], out.marker) &&
         read(*f[2], out.viewer_pointer);
}

// success and message must be present with their types, but their values are dropped; whether data
// fits decides alone whether the success variant is chosen.
template <class T>
bool read_success(const Node& node, T& data) {
  std::vector<const Node*> f;
  bool success = false;
  std::string message;
  return record_fields(node, {{"success"}, {"message"}, {"data"}}, f) && read(*f[0], success) &&
         read(*f[1], message) && read(*f[2], data);
}

// request_id is the only optional field: absent or null leaves it unset.
bool read(const Node& node, ApiErrorResponse& out) {
  std::vector<const Node*> f;
  return record_fields(node, {{"success"}, {"message"}, {"error"}, {"request_id", true}}, f) &&
         read(*f[0], out.success) && read(*f[1], out.message) && read(*f[2], out.error) &&
         read(f[3], out.request_id);
}

// JSON's four whitespace characters; trim below also strips form feed.
bool is_json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

template <class T>
base::Result<ApiResponse<T>, JsonReadError> decode_api_response(std::string_view text) {
  TreeBuilder builder;
  // strict makes any content after the single top-level value an error, and comments are refused.
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || builder.failure()) {
    // If the parse stopped without a parse_error event, the failure is placed at the end of the
    // text.
    ParseFailure failure = builder.failure().value_or(ParseFailure{"syntax error", text.size()});
    return base::unexpected(error_at(std::move(failure.message), text, failure.position));
  }
  T data{};
  // The success envelope is tried first, so a body fitting both is read as success.
  if (read_success(builder.root(), data))
    return ApiResponse<T>(std::in_place_index<0>, std::move(data));
  ApiErrorResponse response;
  if (read(builder.root(), response))
    return ApiResponse<T>(std::in_place_index<1>, std::move(response));
  // Reading stopped at the end of the value.
  std::size_t end = text.size();
  while (end > 0 && is_json_blank(text[end - 1]))
    --end;
  return base::unexpected(error_at(std::string(kNoVariantMessage), text, end));
}

// The template is defined only here, so these two are the only forms other files can use.
template base::Result<ApiResponse<RoomCredentials>, JsonReadError>
decode_api_response<RoomCredentials>(std::string_view text);
template base::Result<ApiResponse<SessionFeatures>, JsonReadError>
decode_api_response<SessionFeatures>(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Body text.

namespace {

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

// Strips space, tab, CR, LF and form feed from both ends; an all-blank text gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The value of the first "charset" parameter of a media type, without quotes.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  // Each ';' starts a parameter; one without '=' or with another name is skipped, and the first
  // charset wins. For "application/json; Charset=\"UTF-8\"" the result is UTF-8, unquoted.
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    std::string_view param = content_type.substr(
        pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    pos = next;
    const auto eq = param.find('=');
    if (eq == std::string_view::npos || !base::ascii_iequals(trim(param.substr(0, eq)), "charset"))
      continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// The encodings this client reads, by the labels of the WHATWG Encoding Standard.
std::optional<Charset> charset_for_label(std::string_view label) {
  // The label is trimmed and lowercased before matching; an unknown label gives nullopt, which
  // leaves the caller's UTF-8 default.
  const std::string name = base::ascii_lowercase(trim(label));
  static constexpr std::string_view kUtf8[] = {
      "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
  static constexpr std::string_view kUtf16Be[] = {"unicodefffe", "utf-16be"};
  static constexpr std::string_view kUtf16Le[] = {
      "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  auto any = [&](const auto& labels) {
    return std::find(std::begin(labels), std::end(labels), name) != std::end(labels);
  };
  if (any(kUtf8))
    return Charset::Utf8;
  if (any(kUtf16Le))
    return Charset::Utf16Le;
  if (any(kUtf16Be))
    return Charset::Utf16Be;
  if (any(kWindows1252))
    return Charset::Windows1252;
  return std::nullopt;
}

std::string utf16_bytes_to_utf8(std::string_view bytes, bool little_endian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Byte pairs become units in the chosen order; a trailing odd byte is not a unit and is marked
  // by U+FFFD after the text, so "A\0B" as little-endian gives "A" then U+FFFD.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little_endian ? (b << 8 | a) : (a << 8 | b)));
  }
  std::string out = base::utf16_to_utf8(std::u16string_view(units));
  if (bytes.size() % 2 != 0)
    out += "\xEF\xBF\xBD";
  return out;
}

std::string windows1252_to_utf8(std::string_view bytes) {
  // 0x80 .. 0x9F; the five unassigned bytes map to the C1 controls of the same value.
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string units;
  units.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes below 0x80 and from 0xA0 up are the code point of the same value; only 0x80 to 0x9F go
    // through the table.
    units.push_back(c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char16_t>(c));
  }
  return base::utf16_to_utf8(std::u16string_view(units));
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  Charset charset = Charset::Utf8;
  if (content_type) {
    if (auto label = charset_parameter(*content_type)) {
      if (auto known = charset_for_label(*label))
        charset = *known;
    }
  }
  // A byte order mark is stripped and overrides the header: a body starting FF FE is read as
  // UTF-16LE even under "charset=windows-1252".
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    charset = Charset::Utf8;
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    charset = Charset::Utf16Le;
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    charset = Charset::Utf16Be;
    bytes.remove_prefix(2);
  }
  switch (charset) {
    case Charset::Utf16Le:
      return utf16_bytes_to_utf8(bytes, true);
    case Charset::Utf16Be:
      return utf16_bytes_to_utf8(bytes, false);
    case Charset::Windows1252:
      return windows1252_to_utf8(bytes);
    case Charset::Utf8:
      break;
  }
  // UTF-8 goes through base::utf8_lossy.
  return base::utf8_lossy(bytes);
}

std::optional<std::string> request_id_from_header(std::optional<std::string_view> value) {
  // An absent header gives nullopt; a value holding any byte outside printable ASCII other than
  // tab gives an empty string, so the header's presence is still reported.
  if (!value)
    return std::nullopt;
  for (char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E))
      return std::string();
  }
  return std::string(*value);
}

std::string status_text(unsigned status) {
  static constexpr std::pair<unsigned, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear search: status_text(404) gives "404 Not Found", while a code outside the table, such
  // as 299, gives "299 <unknown status code>".
  for (const auto& [code, reason] : kReasons) {
    if (code == status)
      return std::to_string(status) + " " + std::string(reason);
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace kestrano::client::api
