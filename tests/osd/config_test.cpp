// The tool configuration, its debug form, and the tool token's weak reference.
#include <gtest/gtest.h>

#include <variant>

#include "osd/config.h"
#include "osd/message.h"

namespace kestrano::osd {
namespace {

using namespace std::chrono_literals;

TEST(ToolConfig, DefaultsAndPixelWidth) {
  const ToolConfig config;
  EXPECT_FALSE(config.display_duration.has_value());
  EXPECT_EQ(config.fade_duration, 2s);
  EXPECT_EQ(config.opacity, 0.65);
  EXPECT_EQ(config.rgb, (std::array<double, 3>{0.67, 0.87, 0.34}));
  EXPECT_EQ(config.line_width, 20.0);
  // The pixel width is about 4/3 of line_width: 20 gives 26.67, checked to within 0.005.
  EXPECT_NEAR(line_width_pixels(config), 26.67, 0.005);
}

TEST(ToolConfig, DebugForm) {
  EXPECT_EQ(debug_string(ToolConfig{}),
            "ToolConfig { display_duration: None, fade_duration: 2s, opacity: 0.65, rgb: (0.67, "
            "0.87, 0.34), line_width: 20.0 }");
  ToolConfig config;
  config.display_duration = 1500ms;
  config.fade_duration = 500ms;
  config.opacity = 1;
  config.rgb = {1, 0, 0.5};
  config.line_width = 10;
  // Whole values still print with a decimal point, so opacity 1 shows as 1.0 and line_width 10 as
  // 10.0.
  EXPECT_EQ(debug_string(config),
            "ToolConfig { display_duration: Some(1.5s), fade_duration: 500ms, opacity: 1.0, rgb: "
            "(1.0, 0.0, 0.5), line_width: 10.0 }");
  struct Case {
    Duration duration;
    const char* text;
  };
  // Each duration prints in the largest unit it reaches, with a decimal fraction rather than a
  // smaller unit: 2500us shows as 2.5ms and 1001ms as 1.001s, while zero stays in nanoseconds.
  for (const Case& c : {Case{0ns, "0ns"}, Case{7ns, "7ns"}, Case{1500ns, "1.5\xC2\xB5s"},
                        Case{2500us, "2.5ms"}, Case{3s, "3s"}, Case{1001ms, "1.001s"}})
    EXPECT_EQ(debug_string(c.duration), c.text);
}

TEST(ToolToken, WeakReferenceLivesAsLongAsTheCommandOrTheTool) {
  for (ToolKind kind : {ToolKind::Marker, ToolKind::Rectangle}) {
    ToolConfig config;
    config.line_width = 7;
    // Both tool kinds are checked alike, each with a non-default line_width, so the config
    // comparison below means something.
    auto [message, weak] = make_use_tool_message(config, kind);
    ASSERT_FALSE(weak.expired());
    std::shared_ptr<ToolToken> token;
    if (kind == ToolKind::Marker) {
      auto* use = std::get_if<UseHighlighter>(&message);
      ASSERT_NE(use, nullptr);
      EXPECT_EQ(use->config, config);
      // Moving the token out plays the tool's share and leaves the message holding none.
      token = std::move(use->token);
    } else {
      auto* use = std::get_if<UseRectangle>(&message);
      ASSERT_NE(use, nullptr);
      EXPECT_EQ(use->config, config);
      token = std::move(use->token);
    }
    // Replacing the variant destroys the command, so the local token alone keeps the weak
    // reference alive until its reset.
    message = StopHighlighter{};  // the command is gone; the "tool" still holds the token
    EXPECT_FALSE(weak.expired());
    token.reset();
    EXPECT_TRUE(weak.expired());
  }
}

}  // namespace
}  // namespace kestrano::osd
