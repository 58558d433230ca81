// The session features as tool configuration and application filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "client/features.h"

namespace kestrano::client {
namespace {

using namespace std::chrono_literals;

// Builds a marker from a colour plus optional numbers that default to 0, which the tool config
// reads as not given.
api::SessionFeaturesMarker marker(std::vector<std::uint8_t> color, std::uint64_t display_ms = 0,
                                  std::uint64_t fade_ms = 0, std::uint64_t width = 0) {
  return {std::move(color), display_ms, fade_ms, width};
}

TEST(ToolConfigFromSessionFeatures, ColourByItsLength) {
  const osd::ToolConfig defaults;
  // Four bytes give colour and opacity, each byte divided by 255, so 128 becomes an opacity of
  // 128/255.
  auto four = tool_config_from_session_features(marker({255, 0, 0, 128}));
  EXPECT_EQ(four.rgb, (std::array<double, 3>{1.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(four.opacity, 128 / 255.0);
  auto three = tool_config_from_session_features(marker({255, 0, 51}));
  // 51/255 is 0.2; three bytes set only the colour and leave the default opacity.
  EXPECT_EQ(three.rgb, (std::array<double, 3>{1.0, 0.0, 0.2}));
  EXPECT_EQ(three.opacity, defaults.opacity);
  // Any length other than three or four, empty included, leaves the whole config at its defaults.
  for (auto color : std::vector<std::vector<std::uint8_t>>{{}, {1, 2}, {1, 2, 3, 4, 5}}) {
    auto config = tool_config_from_session_features(marker(color));
    EXPECT_EQ(config, defaults) << color.size();
  }
}

TEST(ToolConfigFromSessionFeatures, ZeroMeansNotGiven) {
  const osd::ToolConfig defaults;
  EXPECT_EQ(tool_config_from_session_features(marker({}, 0, 0, 0)), defaults);
  auto config = tool_config_from_session_features(marker({}, 1500, 750, 8));
  EXPECT_EQ(config.display_duration, 1500ms);
  EXPECT_EQ(config.fade_duration, 750ms);
  EXPECT_EQ(config.line_width, 8.0);
  // Display and fade are given and width is 0, so the width falls back to 20.0, the default line
  // width.
  auto both = tool_config_from_session_features(marker({}, 5000, 1000));
  EXPECT_EQ(both.display_duration, 5s);
  EXPECT_EQ(both.fade_duration, 1s);
  EXPECT_EQ(both.line_width, 20.0);
}

TEST(ToolConfigFromSessionFeatures, HugeDurationsSaturateInsteadOfOverflowing) {
  // UINT64_MAX and 9.3e15 ms are both more than osd::Duration holds, so each clamps to its
  // maximum.
  auto config = tool_config_from_session_features(marker({}, UINT64_MAX, 9'300'000'000'000'000));
  EXPECT_EQ(config.display_duration, osd::Duration::max());
  EXPECT_EQ(config.fade_duration, osd::Duration::max());
}

TEST(ToolConfigFromSessionFeatures, LogsTheResult) {
  base::ScopedLogCapture capture;
  tool_config_from_session_features(marker({255, 0, 0}, 1500, 0, 10));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::Level::Debug);
  EXPECT_EQ(records[0].target, "kestrano_lib::client::draw_tools::config");
  // With fade and opacity not given, the log shows their defaults, 2s and 0.65; the given display
  // time appears as Some(1.5s).
  EXPECT_EQ(records[0].message,
            "Created draw::ToolConfig from session features ToolConfig { display_duration: "
            "Some(1.5s), fade_duration: 2s, opacity: 0.65, rgb: (1.0, 0.0, 0.0), line_width: "
            "10.0 }");
}

using capture::FilterVerdict;

TEST(ApplicationFilterFromFeatures, EmptyListsGiveNoExpressions) {
  base::ScopedLogCapture capture;
  // Two empty lists compile to no expression and log no error, so every title is allowed.
  auto filter = application_filter_from_features({});
  EXPECT_FALSE(filter.has_lists());
  EXPECT_EQ(filter.classify("Anything"), FilterVerdict::Allowed);
  EXPECT_FALSE(capture.contains("Invalid"));
}

TEST(ApplicationFilterFromFeatures, EachPatternOfAListStaysOnePattern) {
  auto filter = application_filter_from_features({{"Report*", "a,b"}, {"Notepad*", "*Excel"}});
  ASSERT_TRUE(filter.blocklist());
  // Each * becomes .*, patterns are joined with | and the group is anchored, so a pattern must
  // match the whole title.
  EXPECT_EQ(filter.blocklist()->as_str(), "^(Notepad.*|.*Excel)$");
  EXPECT_EQ(filter.classify("Notepad - x"), FilterVerdict::Blocked);
  EXPECT_EQ(filter.classify("Book1 - Excel"), FilterVerdict::Blocked);
  // "Report 3" matches the allow pattern "Report*" and no block pattern.
  EXPECT_EQ(filter.classify("Report 3"), FilterVerdict::Allowed);
  // The allow list's "a,b" is one pattern, its comma a comma.
  EXPECT_EQ(filter.classify("a"), FilterVerdict::Blocked);
  EXPECT_EQ(filter.classify("a,b"), FilterVerdict::Allowed);
  // Written with an escaped comma it is the same one pattern.
  auto escaped = application_filter_from_features({{"a\\,b"}, {}});
  EXPECT_EQ(escaped.classify("a,b"), FilterVerdict::Allowed);
  EXPECT_EQ(escaped.classify("a"), FilterVerdict::Blocked);

  // Names written "Surname, Given name".
  base::ScopedLogCapture capture;
  // A comma inside a block pattern stays literal and the dash is escaped; the match is anchored at
  // the start, so a title missing the part before the comma passes.
  auto names = application_filter_from_features({{}, {"Smith, John - personnel file*"}});
  EXPECT_TRUE(capture.contains(
      "Created regex filter that blocks '^(Smith, John \\- personnel file.*)$' and allows "
      "'<none>'"));
  EXPECT_EQ(names.classify("Smith, John - personnel file 2024"), FilterVerdict::Blocked);
  EXPECT_EQ(names.classify(" John - personnel file 2024"), FilterVerdict::Allowed);
  EXPECT_EQ(names.classify("Smith"), FilterVerdict::Allowed);
}

// A list longer than one compiled expression holds is still a list, not a refused one.
TEST(ApplicationFilterFromFeatures, ALongListIsAList) {
  // 6000 distinct titles; both the first and the last are checked, so no part of the list is
  // dropped.
  std::vector<std::string> titles;
  for (int i = 0; i < 6000; ++i)
    titles.push_back("Title " + std::to_string(i));
  base::ScopedLogCapture capture;
  auto filter = application_filter_from_features({{}, titles});
  EXPECT_FALSE(capture.contains("Invalid block/allow list configuration"));
  EXPECT_EQ(filter.classify("Title 5999"), FilterVerdict::Blocked);
  EXPECT_EQ(filter.classify("Title 0"), FilterVerdict::Blocked);
  EXPECT_EQ(filter.classify("Editor"), FilterVerdict::Allowed);
}

TEST(ApplicationFilterFromFeatures, ARefusedListBlocksEveryApplication) {
  // A pattern too large for the expression engine.
  std::vector<std::string> huge(1, std::string(200000, 'x'));
  base::ScopedLogCapture capture;
  auto filter = application_filter_from_features({{"Allowed*"}, huge});
  auto records = capture.records();
  bool logged = false;
  for (const auto& r : records) {
    if (r.level == base::Level::Error) {
      EXPECT_EQ(r.target, "kestrano_lib::client");
      EXPECT_EQ(r.message,
                "Invalid block/allow list configuration. Will hide all applications. \"Could not "
                "create Regex for application filter\"");
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(filter.allowlist());
  ASSERT_TRUE(filter.blocklist());
  // The fallback replaces both lists with one block-all pattern, so even a title the allow list
  // names is blocked.
  EXPECT_EQ(filter.blocklist()->as_str(), "^(.*)$");
  EXPECT_EQ(filter.classify("Allowed app"), FilterVerdict::Blocked);
  // An empty title gets its own verdict, NoTitle, even under the block-all pattern.
  EXPECT_EQ(filter.classify(""), FilterVerdict::NoTitle);
}

}  // namespace
}  // namespace kestrano::client
