/*
 * Handles the server's draw channel and reports when a started tool ends. handle_data reads the
 * tool word and then the command word. A stop command stops the overlay's active tool. A start
 * command reads its parameter sub-lists into an osd::ToolConfig, posts the matching tool, and
 * keeps a weak reference to the returned token, together with the tool kind, in slot_.
 * produce_update emits (draw <tool> stopped) once that token has expired and then clears the slot,
 * so each watched tool is reported at most once.
 */
#include "legacy/draw.h"

#include <utility>

#include "base/debug_text.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "legacy/numbers.h"
#include "osd/engine.h"
#include "sexpr/writer.h"

namespace kestrano::legacy {

namespace {

namespace targets = base::targets;

// Turns a parser failure into its text, so every error in this file is a plain string.
base::Result<std::string, std::string> expect_text(sexpr::SexprParser& parser) {
  auto text = parser.expect_text();
  if (!text)
    return base::unexpected(text.error().to_string());
  return text->str();
}

std::string_view tool_word(osd::ToolKind kind) {
  return kind == osd::ToolKind::Rectangle ? "rectangle" : "highlighter";
}

// Accepts only unsigned decimal text up to kMaxToolDurationMs. For example, "1500" gives 1500 ms
// and "86400001" gives the caller's error text.
base::Result<osd::Duration, std::string> parse_milliseconds(std::string_view text,
                                                            std::string_view error) {
  const auto ms = parse_unsigned_decimal(text);
  if (!ms || *ms > kMaxToolDurationMs)
    return base::unexpected(std::string(error));
  return std::chrono::duration_cast<osd::Duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(*ms)));
}

// One parameter sub-list: its key, its values, and its end.
base::Result<void, std::string> read_parameter(sexpr::SexprParser& item, osd::ToolConfig& config) {
  auto key = expect_text(item);
  if (!key)
    return base::unexpected(std::move(key).error());
  // fade and display share the duration parser; only the error text and the field they set differ.
  if (*key == "fade" || *key == "display") {
    auto value = expect_text(item);
    if (!value)
      return base::unexpected(std::move(value).error());
    const bool fade = *key == "fade";
    auto duration = parse_milliseconds(*value, fade ? kInvalidFade : kInvalidDisplay);
    if (!duration)
      return base::unexpected(std::move(duration).error());
    if (fade)
      config.fade_duration = *duration;
    else if (duration->count() == 0)
      config.display_duration.reset();
    else
      config.display_duration = *duration;
  } else if (*key == "width") {
    auto value = expect_text(item);
    if (!value)
      return base::unexpected(std::move(value).error());
    // Negative widths within the bound pass through unchanged, so the accepted range is -500 to
    // 500.
    const auto width = parse_signed_decimal(*value);
    if (!width || *width > kMaxLineWidthPoints || *width < -kMaxLineWidthPoints)
      return base::unexpected(std::string(kInvalidWidth));
    config.line_width = static_cast<double>(*width);
  } else if (*key == "color") {
    // Takes exactly four values in order. The first three become rgb and the fourth becomes
    // opacity, each divided by 255. For example, "255 128 0 255" gives rgb (1, about 0.502, 0) and
    // opacity 1.
    double channels[4] = {};
    for (double& channel : channels) {
      auto value = expect_text(item);
      if (!value)
        return base::unexpected(std::move(value).error());
      const auto number = parse_signed_decimal(*value);
      if (!number)
        return base::unexpected(std::string(kInvalidColor));
      channel = static_cast<double>(*number) / 255.0;
    }
    config.rgb = {channels[0], channels[1], channels[2]};
    config.opacity = channels[3];
  } else {
    return base::unexpected("Unknown highlighter parameter `" + *key + "` received");
  }
  // Each sub-list must end right after its values; an extra value is an error.
  if (auto end = item.expect_end(); !end)
    return base::unexpected(end.error().to_string());
  return {};
}

}  // namespace

// Reads sub-lists until next_subexpr reports none left. Any key not given keeps the value from
// ToolConfig's default construction. A repeated key is read again, so its last occurrence wins.
base::Result<osd::ToolConfig, std::string> parse_tool_config(sexpr::SexprParser& rest) {
  osd::ToolConfig config;
  for (;;) {
    auto item = rest.next_subexpr();
    if (!item)
      return base::unexpected(item.error().to_string());
    if (!item->has_value())
      return config;
    if (auto read = read_parameter(**item, config); !read)
      return base::unexpected(std::move(read).error());
  }
}

base::Result<void, std::string> DrawChannel::handle_data(SessionContext& context,
                                                         sexpr::SexprParser& rest) {
  auto tool = expect_text(rest);
  if (!tool)
    return base::unexpected(std::move(tool).error());
  osd::ToolKind kind;
  // The wire word "highlighter" selects ToolKind::Marker; tool_word maps it back for the stop
  // notice.
  if (*tool == "rectangle")
    kind = osd::ToolKind::Rectangle;
  else if (*tool == "highlighter")
    kind = osd::ToolKind::Marker;
  else
    return base::unexpected(std::string(kUnknownTool));
  auto command = expect_text(rest);
  if (!command)
    return base::unexpected(std::move(command).error());
  base::log_info(targets::kClient25Draw, "Received `(draw ", base::escape_controls(*command),
                 " ...)` from legacy server");

  if (*command == "stop") {
    // stop takes no arguments; anything after it is an error.
    if (auto end = rest.expect_end(); !end)
      return base::unexpected(end.error().to_string());
    // Stops the overlay's active tool whatever the word said; the slot keeps watching it, so its
    // end is reported once it has faded out.
    if (!osd::post_stop_tool(*context.osd_engine.osd))
      return base::unexpected(std::string(osd::kToolCommandRefused));
    return {};
  }
  if (*command != "start")
    return base::unexpected("Unexpected command `" + *command + "` received in draw channel");
  auto config = parse_tool_config(rest);
  if (!config)
    return base::unexpected(std::move(config).error());
  // Each start posts a new tool, whose token the overlay hands back.
  auto token = kind == osd::ToolKind::Rectangle
                   ? osd::post_use_rectangle(*context.osd_engine.osd, *config)
                   : osd::post_use_highlighter(*context.osd_engine.osd, *config);
  // A refused start leaves the slot watching the tool started before.
  if (!token)
    return base::unexpected(std::string(osd::kToolCommandRefused));
  // Replaces any earlier watch, so the end of a tool started before this one is no longer
  // reported.
  slot_ = Watched{std::move(token).value(), kind};
  return {};
}

ProducedUpdate DrawChannel::produce_update(SessionContext&) {
  // Nothing to report while no tool is watched or while the watched token is still alive.
  if (!slot_ || !slot_->token.expired())
    return ProducedUpdate::nothing();
  const osd::ToolKind kind = slot_->kind;
  // The slot is cleared before the notice is written, so the same ended tool cannot be reported
  // twice.
  slot_.reset();
  sexpr::BufferSink out;
  auto written = sexpr::write_list(out, [&](sexpr::ListState& list) {
    list.words("draw", tool_word(kind));
    list.word("stopped");
  });
  (void)written;  // writing into memory does not fail
  return ProducedUpdate::update(out.take());
}

}  // namespace kestrano::legacy
