// Reads a whole S-expression message back into a tree, for tests that look at the client's updates
// item by item.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "sexpr/parser.h"

namespace kestrano::legacy::testing {

// Kind says which field holds the value: text for Text, blob for Blob, and items for List. The
// root and every sub-expression are Lists.
struct Node {
  enum class Kind { Text, Blob, List };
  Kind kind = Kind::List;
  std::string text;
  std::vector<std::uint8_t> blob;
  std::vector<Node> items;

  // Goes through at(), so an index past the end throws std::out_of_range.
  const Node& operator[](std::size_t i) const { return items.at(i); }
  std::size_t size() const { return items.size(); }
};

// Reads items until EndOfList. Each sub-expression is read by a recursive call on its own parser,
// so the tree nests as the message does.
inline void read_items(sexpr::SexprParser& parser, Node& list) {
  for (;;) {
    auto item = parser.next_item();
    // On a parse error the assertion returns from this level only. Items already pushed stay in
    // the list.
    ASSERT_TRUE(item) << item.error().to_string();
    switch (item->kind()) {
      case sexpr::SexprItem::Kind::EndOfList:
        return;
      case sexpr::SexprItem::Kind::TextItem:
        list.items.push_back(Node{Node::Kind::Text, item->text().str(), {}, {}});
        break;
      case sexpr::SexprItem::Kind::BlobItem:
        list.items.push_back(
            Node{Node::Kind::Blob, {}, {item->blob().begin(), item->blob().end()}, {}});
        break;
      case sexpr::SexprItem::Kind::SubExpr: {
        Node sub;
        read_items(item->sub_expr(), sub);
        list.items.push_back(std::move(sub));
        break;
      }
    }
  }
}

// If the message cannot be opened, the test is marked failed and an empty List root is returned.
inline Node tree_of(std::string_view message) {
  Node root;
  auto parser = sexpr::message_parser(message);
  EXPECT_TRUE(parser) << message;
  if (parser)
    read_items(*parser, root);
  return root;
}

}  // namespace kestrano::legacy::testing
