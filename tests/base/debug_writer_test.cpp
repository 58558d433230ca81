/*
 * Checks that DebugWriter lays out nested records, sequences, tuples and optionals in its one-line
 * form and its pretty form (one field or item per line, four spaces per level). nested_form builds
 * a single nested value through Record and the append_ calls, with every field callback writing
 * into the same string the record writes into. The first test compares both forms with fixed text.
 * The second checks that the string-returning helpers give the same text as the appending ones,
 * and covers their empty cases.
 */
#include "base/debug_writer.h"

#include <gtest/gtest.h>

namespace kestrano::base {
namespace {

// A record holding an empty record, a list, an empty list, a tuple and an optional, written by the
// appending forms, the way the session protocol's printer writes its messages.
std::string nested_form(bool pretty) {
  const std::vector<int> two = {1, 2};
  const std::vector<int> none;
  std::string out;
  const DebugWriter writer(pretty);
  // The field callbacks append straight to out, so the record must already have written its name
  // and each field's label there before a callback runs; out is read only after finish.
  DebugWriter::Record record(writer, out, "Outer");
  record
      .field("empty", [&](const DebugWriter& w) { DebugWriter::Record(w, out, "Empty").finish(); })
      .field("items",
             [&](const DebugWriter& w) {
               w.append_sequence(out, '[', ']', two, [&](int item, const DebugWriter&) {
                 out += std::to_string(item);
               });
             })
      .field("none",
             [&](const DebugWriter& w) {
               // An empty sequence stays "[]" even in the pretty form, with no line break inside.
               w.append_sequence(out, '[', ']', none, [&](int, const DebugWriter&) {});
             })
      .field("some", [&](const DebugWriter& w) {
        w.append_tuple(out, "Some", [&](const DebugWriter& inner) {
          // Built with the writer passed to this callback rather than the outer one, so in the
          // pretty form Inner is indented one level deeper than Some, as the expected text shows.
          out += inner.record("Inner", {{"a", "1"}});
        });
      });
  record.finish();
  return out;
}

TEST(DebugWriter, AppendingFormsOnOneLineAndOneFieldPerLine) {
  EXPECT_EQ(nested_form(false),
            "Outer { empty: Empty, items: [1, 2], none: [], some: Some(Inner { a: 1 }) }");
  EXPECT_EQ(nested_form(true),
            "Outer {\n"
            "    empty: Empty,\n"
            "    items: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    none: [],\n"
            "    some: Some(\n"
            "        Inner {\n"
            "            a: 1,\n"
            "        },\n"
            "    ),\n"
            "}");
}

TEST(DebugWriter, StringFormsMatchTheAppendingForms) {
  for (bool pretty : {false, true}) {
    const DebugWriter w(pretty);
    std::string appended;
    w.append_tuple(appended, "Some", [&](const DebugWriter&) { appended += "x"; });
    EXPECT_EQ(w.optional("x"), appended);
    EXPECT_EQ(w.tuple("Some", {"x"}), appended);
  }
  const DebugWriter line(false);
  EXPECT_EQ(line.optional(std::nullopt), "None");
  EXPECT_EQ(line.tuple("", {"1.0", "0.5", "0.0"}), "(1.0, 0.5, 0.0)");
  EXPECT_EQ(line.list({"\"a\"", "\"b\""}), R"(["a", "b"])");
  EXPECT_EQ(line.list({}), "[]");
  // A record without fields is just its name, with no braces, in both forms.
  EXPECT_EQ(line.record("Unit", {}), "Unit");
  EXPECT_EQ(DebugWriter(true).record("Unit", {}), "Unit");
}

}  // namespace
}  // namespace kestrano::base
