// Any message ends in items or a SexprError. The target reads every message twice: once with
// next_item to the end, and once with the accessors in an order chosen by the input itself. A
// message that reads without error is written again by the writer (texts as quoted strings) and
// must read back to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sexpr/parser.h"
#include "sexpr/writer.h"

namespace {

using kestrano::sexpr::BufferSink;
using kestrano::sexpr::ListState;
using kestrano::sexpr::SexprItem;
using kestrano::sexpr::SexprParser;

void check(bool condition) {
  if (!condition)
    std::abort();
}

// The items of a message in reading order, with markers for the start and end of lists.
struct Event {
  enum class Kind { Open, Close, Text, Blob } kind;
  std::string bytes;
  friend bool operator==(const Event&, const Event&) = default;
};

// Reads the whole message with next_item. Parsers live in a deque so that a parent never moves
// while its child reads. Returns false on a codec error.
bool read_all(std::string_view message, std::vector<Event>& events) {
  auto top = kestrano::sexpr::message_parser(message);
  if (!top)
    return false;
  std::deque<SexprParser> stack;
  stack.push_back(std::move(*top));
  const char* const begin = message.data();
  const char* const end = begin + message.size();
  while (!stack.empty()) {
    auto item = stack.back().next_item();
    if (!item) {
      // The message is abandoned here; an error always has a text.
      check(!item.error().to_string().empty());
      return false;
    }
    switch (item->kind()) {
      case SexprItem::Kind::SubExpr:
        events.push_back({Event::Kind::Open, {}});
        stack.push_back(std::move(item->sub_expr()));
        break;
      case SexprItem::Kind::EndOfList:
        events.push_back({Event::Kind::Close, {}});
        stack.pop_back();
        break;
      case SexprItem::Kind::TextItem: {
        const auto& text = item->text();
        check(!kestrano::sexpr::check_utf8(text.view()).has_value());
        if (!text.is_owned())
          check(text.view().data() >= begin && text.view().data() <= end);
        events.push_back({Event::Kind::Text, text.str()});
        break;
      }
      case SexprItem::Kind::BlobItem: {
        const auto blob = item->blob();
        const char* data = reinterpret_cast<const char*>(blob.data());
        check(!blob.empty() && data > begin && data + blob.size() < end);
        events.push_back({Event::Kind::Blob, std::string(data, blob.size())});
        break;
      }
    }
  }
  return true;
}

// Reads with the accessors, choosing one per step from the input's last byte and the step number.
void read_with_accessors(std::string_view message) {
  auto top = kestrano::sexpr::message_parser(message);
  if (!top)
    return;
  std::deque<SexprParser> stack;
  stack.push_back(std::move(*top));
  unsigned choice = static_cast<unsigned char>(message.back());
  for (std::size_t step = 0; !stack.empty() && step <= message.size() + 1; ++step) {
    SexprParser& parser = stack.back();
    choice = choice * 1103515245u + 12345u;
    switch ((choice >> 16) % 4) {
      case 0: {
        auto child = parser.next_subexpr();
        if (!child)
          return;
        if (child->has_value()) {
          stack.push_back(std::move(**child));
        } else {
          stack.pop_back();
        }
        break;
      }
      case 1:
        if (!parser.expect_text())
          return;
        break;
      case 2: {
        auto text = parser.next_text();
        if (!text)
          return;
        if (!text->has_value())
          stack.pop_back();
        break;
      }
      default:
        if (!parser.expect_end())
          return;
        stack.pop_back();
        break;
    }
  }
  // Each successful step consumes a token, so the reading always ends within the input's length.
  check(stack.empty());
}

// Writes the events again: texts as quoted strings, blobs as blobs, lists as lists.
void write_events(ListState& list, const std::vector<Event>& events, std::size_t& at) {
  while (at < events.size()) {
    const Event& e = events[at++];
    switch (e.kind) {
      case Event::Kind::Close:
        return;
      case Event::Kind::Open:
        list.list([&](ListState& inner) { write_events(inner, events, at); });
        break;
      case Event::Kind::Text:
        list.quoted(e.bytes);
        break;
      case Event::Kind::Blob:
        list.blob({reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size()});
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  std::vector<Event> events;
  const bool complete = read_all(message, events);
  read_with_accessors(message);
  if (!complete)
    return 0;

  // The message's own top-level list ends with the last event; write its items back.
  check(!events.empty() && events.back().kind == Event::Kind::Close);
  BufferSink out;
  std::size_t at = 0;
  check(kestrano::sexpr::write_list(out, [&](ListState& list) {
          write_events(list, events, at);
        }).has_value());
  check(at == events.size());
  std::vector<Event> again;
  check(read_all(out.view(), again));
  check(again == events);
  return 0;
}
