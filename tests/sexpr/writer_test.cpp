/*
 * Checks the S-expression writer. `write_list` wraps items in parentheses and puts one blank
 * between items, but only when an item actually writes bytes. Strings are quoted with only
 * backslash and double quote escaped. Blobs are written as their length, '#', the raw bytes and a
 * closing '#'. `ScriptedSink` feeds the writer partial writes, interruptions, errors and
 * zero-length writes. One test reads a blob back through the parser.
 */
#include "sexpr/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sexpr/parser.h"

namespace kestrano::sexpr {
namespace {

// Views the string's bytes without copying, so the span is only valid while the string it came
// from lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string written(const std::function<void(ListState&)>& body) {
  BufferSink out;
  auto result = write_list(out, body);
  EXPECT_TRUE(result.has_value());
  return std::string(out.view());
}

// The cases check that an empty word writes nothing and brings no blank of its own wherever it
// stands, so no leading, trailing or doubled blank appears.
TEST(WriterTest, ListsAndTheSeparationRule) {
  struct Case {
    std::string name;
    std::function<void(ListState&)> body;
    std::string expected;
  } cases[] = {
      {"no items", [](ListState&) {}, "()"},
      {"only an empty word", [](ListState& l) { l.word(""); }, "()"},
      {"empty word first", [](ListState& l) { l.word("").word("b"); }, "(b)"},
      {"empty word between", [](ListState& l) { l.word("a").word("").word("b"); }, "(a b)"},
      {"empty word last", [](ListState& l) { l.word("a").word(""); }, "(a)"},
      {"two words", [](ListState& l) { l.word("ok").word("ctl"); }, "(ok ctl)"},
      {"negative integer", [](ListState& l) { l.integer(-1); }, "(-1)"},
      {"integers",
       [](ListState& l) {
         // The int64 extremes are included because the minimum has no positive counterpart and
         // must still print all 19 digits with its sign.
         l.integer(0).integer(65537).integer(std::numeric_limits<std::int64_t>::min());
         l.integer(std::numeric_limits<std::int64_t>::max());
       },
       "(0 65537 -9223372036854775808 9223372036854775807)"},
      {"err reply", [](ListState& l) { l.word("err").word("ctl").quoted("a\"b"); },
       "(err ctl \"a\\\"b\")"},
      {"integer, string and blob",
       [](ListState& l) { l.integer(5).quoted("x").blob(bytes_of("\x01#)")); },
       "(5 \"x\" 3#\x01#)#)"},
      {"empty string", [](ListState& l) { l.quoted(""); }, "(\"\")"},
      {"backslash and quote", [](ListState& l) { l.quoted("\\\""); }, "(\"\\\\\\\"\")"},
      {"line break and non-ASCII kept raw", [](ListState& l) { l.quoted("a\nb\t\xc3\xa4\x01"); },
       "(\"a\nb\t\xc3\xa4\x01\")"},
      {"nested lists",
       [](ListState& l) {
         l.list([](ListState& m) { m.word("a"); });
         l.list([](ListState&) {});
         l.list([](ListState& m) { m.word("b").list([](ListState& n) { n.integer(1); }); });
       },
       "((a) () (b (1)))"},
      {"head words then entries",
       [](ListState& l) {
         l.words("ctl", "screens");
         l.list([](ListState& m) { m.integer(65537).quoted("Display 1"); });
         l.list([](ListState& m) { m.integer(65539).quoted("Display 2"); });
       },
       "(ctl screens (65537 \"Display 1\") (65539 \"Display 2\"))"},
      {"head words with an empty first word", [](ListState& l) { l.words("", "ctl").word("x"); },
       "(ctl x)"},
      {"nested pair of pairs",
       [](ListState& l) {
         // `item` hands the callback a sink for one item; a `ListState` built on it writes words
         // with blanks but no parentheses, so the four words join the outer list as if written
         // directly.
         l.item([](ByteSink& s) {
           ListState pair(s);
           pair.words("a", "b").words("c", "d");
           return pair.status();
         });
         l.word("e");
       },
       "(a b c d e)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.body), c.expected);
  }
}

TEST(WriterTest, ItemsWriteTheirFormsToAnySink) {
  BufferSink out;
  ASSERT_TRUE(write_words(out, "ok", "ctl").has_value());
  EXPECT_EQ(out.view(), "ok ctl");

  BufferSink blob;
  // The content is all '#', the blob's own delimiter: the length prefix, not a scan, tells where
  // it ends, giving "300#" plus 300 bytes plus '#' = 305 bytes.
  const std::string bytes(300, '#');
  ASSERT_TRUE(write_blob(blob, bytes_of(bytes)).has_value());
  EXPECT_EQ(blob.view().substr(0, 4), "300#");
  EXPECT_EQ(blob.view().size(), 300u + 5u);
  EXPECT_EQ(blob.view().back(), '#');
}

// The nine repeated bytes include every delimiter, a quote, a backslash, a blank, a line break, a
// zero byte and a high byte, all of which must come back unchanged from the parser.
TEST(WriterTest, BlobsOfAnyBytesReadBack) {
  std::string bytes;
  for (int i = 0; i < 300; ++i)
    bytes += static_cast<char>("#()\"\\ \n\0\xff"[i % 9]);
  BufferSink out;
  ASSERT_TRUE(write_list(out, [&](ListState& l) { l.blob(bytes_of(bytes)).word("end"); }));
  EXPECT_EQ(out.view().substr(0, 5), "(300#");

  auto p = std::move(message_parser(out.view())).value();
  auto item = p.next_item();
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->kind(), SexprItem::Kind::BlobItem);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->blob().data()), item->blob().size()),
            bytes);
  EXPECT_EQ(p.expect_text()->view(), "end");
  EXPECT_TRUE(p.expect_end().has_value());
}

// An empty blob is refused by ending the process with code 101 and the shown message, not by an
// error result.
TEST(WriterDeathTest, EmptyBlobEndsTheProcess) {
  EXPECT_EXIT(
      {
        BufferSink out;
        (void)write_blob(out, {});
      },
      testing::ExitedWithCode(101), "Attempting to format an empty blob!");
}

// A sink that takes at most `chunk` bytes per write, can be interrupted, and can fail.
class ScriptedSink final : public ByteSink {
 public:
  std::size_t chunk = std::numeric_limits<std::size_t>::max();
  int interruptions = 0;  // the next writes report Interrupted
  std::size_t fail_after = std::numeric_limits<std::size_t>::max();  // bytes before an error
  bool accept_nothing = false;
  int writes = 0;
  std::string data;

  // An interruption is reported first, then the zero-length answer, then the error once
  // `fail_after` bytes are held. Example: with `fail_after` 5 and 3 bytes held, a 10-byte write
  // takes 2 and the next call fails.
  base::Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    if (interruptions > 0) {
      --interruptions;
      return base::unexpected(IoError{IoError::Kind::Interrupted, "interrupted"});
    }
    if (accept_nothing)
      return std::size_t{0};
    if (data.size() >= fail_after)
      return base::unexpected(IoError{IoError::Kind::Other, "full"});
    const std::size_t n = std::min({bytes.size(), chunk, fail_after - data.size()});
    data.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }
  IoResult flush() override { return {}; }
};

// Mixes head words, a nested entry with an escaped string and a blob, an empty word that writes
// nothing and an empty string, giving `kSample`.
void write_sample(ByteSink& out, IoResult* result) {
  *result = write_list(out, [](ListState& l) {
    l.words("ctl", "windows");
    l.list([](ListState& m) { m.integer(132456).quoted("T\"it\\le").blob(bytes_of("#()")); });
    l.word("");
    l.quoted("");
  });
}

constexpr std::string_view kSample = "(ctl windows (132456 \"T\\\"it\\\\le\" 3##()#) \"\")";

// Chunks of 1 to 7 bytes cut items at many offsets and the first three writes are interrupted; the
// writer must retry and resume so the bytes still match exactly.
TEST(WriterTest, PartialAndInterruptedWritesGiveTheSameBytes) {
  for (std::size_t chunk : {1, 2, 3, 7}) {
    ScriptedSink sink;
    sink.chunk = chunk;
    sink.interruptions = 3;
    IoResult result;
    write_sample(sink, &result);
    ASSERT_TRUE(result.has_value()) << chunk;
    EXPECT_EQ(sink.data, kSample) << chunk;
  }
}

// For every prefix length, including 0, the sink's own error comes back unchanged and nothing is
// written after it, so the sink holds exactly that prefix.
TEST(WriterTest, SinkErrorsArePassedOnAndStopTheList) {
  for (std::size_t fail_after = 0; fail_after < kSample.size(); ++fail_after) {
    ScriptedSink sink;
    sink.fail_after = fail_after;
    IoResult result;
    write_sample(sink, &result);
    ASSERT_FALSE(result.has_value()) << fail_after;
    EXPECT_EQ(result.error(), (IoError{IoError::Kind::Other, "full"}));
    EXPECT_EQ(sink.data, kSample.substr(0, fail_after));
  }

  // A sink that takes no bytes gets one write call, and the writer then reports `WriteZero` rather
  // than calling it again.
  ScriptedSink stuck;
  stuck.accept_nothing = true;
  IoResult result;
  write_sample(stuck, &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoError::Kind::WriteZero);
  EXPECT_EQ(result.error().message, "failed to write whole buffer");
  EXPECT_EQ(stuck.writes, 1);
}

// `item_sink` writes the separating blank lazily, right before an item's first bytes; an empty
// write neither writes it nor marks the list as having an item.
TEST(WriterTest, SeparatedSinkWritesTheBlankOnlyBeforeANonEmptyWrite) {
  BufferSink out;
  ListState list(out);
  {
    auto first = list.item_sink();
    EXPECT_EQ(*first.write({}), 0u);
    EXPECT_FALSE(list.wrote_any());
    EXPECT_EQ(*first.write(bytes_of("a")), 1u);
    EXPECT_TRUE(list.wrote_any());
  }
  {
    auto second = list.item_sink();
    const std::span<const std::uint8_t> buffers[] = {{}, bytes_of("bc"), bytes_of("zz")};
    EXPECT_EQ(*second.write_vectored(buffers), 2u);  // the first non-empty buffer only
    EXPECT_EQ(*second.write(bytes_of("d")), 1u);     // one separator per item
  }
  EXPECT_EQ(out.view(), "a bcd");
}

}  // namespace
}  // namespace kestrano::sexpr
