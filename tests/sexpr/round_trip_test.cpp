// Random trees written by the writer read back through the parser to the same items.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sexpr/parser.h"
#include "sexpr/writer.h"

namespace kestrano::sexpr {
namespace {

// A tree node as given to the writer: bytes is used by words, strings and blobs, number only by
// integers, and children only by lists.
struct Node {
  enum class Kind { Word, Integer, Quoted, Blob, List } kind;
  std::string bytes;  // word, string or blob
  std::int64_t number = 0;
  std::vector<Node> children;
};

// What the parser hands back: texts (words, integers and strings alike), blobs and lists.
struct Read {
  enum class Kind { Text, Blob, List } kind;
  std::string bytes;
  bool owned = false;  // a text that the parser had to copy
  std::vector<Read> children;

  // Defaulted equality compares kind, bytes, ownership and children recursively. So a text that
  // was copied where a borrow was expected, or the reverse, also fails the comparison.
  friend bool operator==(const Read&, const Read&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Read& r) {
    switch (r.kind) {
      case Kind::Text:
        return os << "T[" << r.bytes << (r.owned ? "]*" : "]");
      case Kind::Blob:
        // Blobs print only their length, since generated blob bytes can take any of the 256
        // values.
        return os << "B[" << r.bytes.size() << "]";
      case Kind::List:
        os << "(";
        for (const auto& c : r.children)
          os << c << " ";
        return os << ")";
    }
    return os;
  }
};

// Integers are expected back as decimal text, so -42 is expected as the text "-42". A quoted
// string is expected owned exactly when it contains a quote or backslash. This also checks that no
// other byte comes back escaped.
Read expected_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Word:
      return {Read::Kind::Text, node.bytes, false, {}};
    case Node::Kind::Integer:
      return {Read::Kind::Text, std::to_string(node.number), false, {}};
    case Node::Kind::Quoted:
      return {
          Read::Kind::Text, node.bytes, node.bytes.find_first_of("\"\\") != std::string::npos, {}};
    case Node::Kind::Blob:
      return {Read::Kind::Blob, node.bytes, false, {}};
    case Node::Kind::List: {
      Read list{Read::Kind::List, "", false, {}};
      for (const auto& c : node.children)
        list.children.push_back(expected_of(c));
      return list;
    }
  }
  return {};
}

// Declared ahead because write_node and write_children call each other for nested lists.
void write_children(ListState& list, const std::vector<Node>& children);

void write_node(ListState& list, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Word:
      list.word(node.bytes);
      break;
    case Node::Kind::Integer:
      list.integer(node.number);
      break;
    case Node::Kind::Quoted:
      list.quoted(node.bytes);
      break;
    case Node::Kind::Blob:
      // The blob is passed as a byte span over the string's characters, so embedded zero bytes are
      // kept.
      list.blob({reinterpret_cast<const std::uint8_t*>(node.bytes.data()), node.bytes.size()});
      break;
    case Node::Kind::List:
      // A nested list is written through the callback given to list, which receives the ListState
      // for the inner level.
      list.list([&](ListState& inner) { write_children(inner, node.children); });
      break;
  }
}

void write_children(ListState& list, const std::vector<Node>& children) {
  for (const auto& c : children)
    write_node(list, c);
}

// Reads a list to its end; an error is reported as a text item so that the comparison shows it.
std::vector<Read> read_list(SexprParser& parser) {
  std::vector<Read> out;
  for (;;) {
    auto item = parser.next_item();
    if (!item) {
      out.push_back({Read::Kind::Text, "error: " + item.error().to_string(), false, {}});
      return out;
    }
    switch (item->kind()) {
      case SexprItem::Kind::EndOfList:
        return out;
      case SexprItem::Kind::TextItem:
        out.push_back({Read::Kind::Text, item->text().str(), item->text().is_owned(), {}});
        break;
      case SexprItem::Kind::BlobItem: {
        const auto bytes = item->blob();
        out.push_back({Read::Kind::Blob,
                       std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       false,
                       {}});
        break;
      }
      case SexprItem::Kind::SubExpr:
        // The child is read to its end before the parent continues. This is required, because the
        // parent refuses reads while its child is open.
        out.push_back({Read::Kind::List, "", false, read_list(item->sub_expr())});
        break;
    }
  }
}

// Draws every tree from one mt19937 with a fixed seed, so each run produces the same sequence of
// trees.
class TreeGenerator {
 public:
  explicit TreeGenerator(std::uint32_t seed) : rng_(seed) {}

  std::vector<Node> children(int depth) {
    // The top level gets 0 to 8 children and deeper lists 0 to 5, so empty lists occur too.
    std::vector<Node> out(uniform(0, depth == 0 ? 8 : 5));
    for (auto& c : out)
      c = node(depth);
    return out;
  }

 private:
  Node node(int depth) {
    // The draw covers 0 to 5 while depth is below 4 and 0 to 4 after that. Lists (case 5)
    // therefore nest at most four levels below the top, and words, taking two values, are twice as
    // likely as each other kind.
    switch (uniform(0, depth < 4 ? 5 : 4)) {
      case 0:
      case 1:
        return {Node::Kind::Word, word(), 0, {}};
      case 2:
        return {Node::Kind::Integer, "", integer(), {}};
      case 3:
        return {Node::Kind::Quoted, quoted(), 0, {}};
      case 4:
        return {Node::Kind::Blob, blob(), 0, {}};
      default:
        return {Node::Kind::List, "", 0, children(depth + 1)};
    }
  }

  std::string word() {
    // The pieces leave out whitespace, brackets, quote, backslash and hash, which the tokenizer
    // refuses or treats specially inside a bare word. Some pieces are multi-byte sequences, so
    // words also carry non-ASCII bytes.
    static const std::vector<std::string> pieces = {
        "a", "z", "K", "0", "1", "9", "-", "_",        ".",           ":", "/",
        "!", "?", "*", "+", "=", "<", ">", "@",        "$",           "%", "&",
        "~", "^", "|", ",", ";", "'", "`", "\xc3\xa4", "\xe2\x82\xac"};
    std::string w;
    const int n = uniform(1, 12);
    for (int i = 0; i < n; ++i)
      w += pieces[uniform(0, static_cast<int>(pieces.size()) - 1)];
    return w;
  }

  std::int64_t integer() {
    // Each extreme of int64 comes up one time in four, alongside small values and full-range
    // draws.
    switch (uniform(0, 3)) {
      case 0:
        return std::numeric_limits<std::int64_t>::min();
      case 1:
        return std::numeric_limits<std::int64_t>::max();
      case 2:
        return uniform(-1000, 1000);
      default:
        return std::uniform_int_distribution<std::int64_t>()(rng_);
    }
  }

  std::string quoted() {
    // The pieces include quotes, backslashes, brackets, hash, whitespace, a control byte and
    // ready-made escape-like pairs, so the writer's escaping and the parser's unescaping are both
    // exercised.
    static const std::vector<std::string> pieces = {"\"",
                                                    "\\",
                                                    " ",
                                                    "\n",
                                                    "\t",
                                                    "(",
                                                    ")",
                                                    "#",
                                                    "a",
                                                    "b",
                                                    "7",
                                                    "\x01",
                                                    "\xc3\xa4",
                                                    "\xe6\x97\xa5\xe6\x9c\xac",
                                                    "\xf0\x9f\x98\x80",
                                                    "\\\"",
                                                    "\"\""};
    std::string s;
    // n can be 0, so empty strings are written too.
    const int n = uniform(0, 16);
    for (int i = 0; i < n; ++i)
      s += pieces[uniform(0, static_cast<int>(pieces.size()) - 1)];
    return s;
  }

  std::string blob() {
    // Bytes that carry meaning outside a blob, plus the digits that form a size prefix.
    static const std::string lookalikes = "()#\"\\ \n0123456789";
    // About one blob in 21 is 1000 to 12000 bytes long, and the rest are 1 to 64 bytes. No blob is
    // empty.
    const int n = uniform(0, 20) == 0 ? uniform(1000, 12000) : uniform(1, 64);
    std::string b(static_cast<std::size_t>(n), '\0');
    for (auto& c : b) {
      // Each byte is taken from the lookalikes half of the time and is otherwise any value from 0
      // to 255, zero included.
      c = uniform(0, 1) ? lookalikes[uniform(0, static_cast<int>(lookalikes.size()) - 1)]
                        : static_cast<char>(uniform(0, 255));
    }
    return b;
  }

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::mt19937 rng_;
};

TEST(RoundTripTest, RandomTreesReadBackToTheSameItems) {
  // The round number is added to each failure message, so with the fixed seed a failing tree can
  // be reproduced.
  TreeGenerator generator(20240611);
  for (int round = 0; round < 400; ++round) {
    const std::vector<Node> tree = generator.children(0);
    BufferSink out;
    // The whole tree is written as one top-level list into the buffer, and writing must succeed.
    ASSERT_TRUE(write_list(out, [&](ListState& list) { write_children(list, tree); }));

    std::vector<Read> expected;
    for (const auto& c : tree)
      expected.push_back(expected_of(c));

    auto parser = message_parser(out.view());
    ASSERT_TRUE(parser.has_value()) << round;
    const std::vector<Read> got = read_list(*parser);
    // On a mismatch the written message is printed along with the round.
    ASSERT_EQ(got, expected) << "round " << round << "\n" << out.view();
    // The top-level list has ended; nothing is left for its parser.
    EXPECT_TRUE(parser->rest().empty());
  }
}

}  // namespace
}  // namespace kestrano::sexpr
