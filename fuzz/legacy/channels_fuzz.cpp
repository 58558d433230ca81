// The parsers of the ctl, draw and thumbnail channels on the server's data messages. The first byte
// picks the channel (its value modulo 3: ctl, draw, thumbnail); the rest is one whole message,
// `(<channel> ...)`, whose first word is skipped as the session loop does before it hands the rest
// to the channel.
//
// Checked: nothing ends the process; a refused ctl message changes nothing in the session context
// and sends nothing; an accepted share of a screen or a window names one that a list offered, and
// only once a filter exists; the tool settings and the thumbnail boxes stay inside their bounds;
// a refused thumbnail request leaves the pending requests as they were.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "legacy/control.h"
#include "legacy/draw.h"
#include "legacy/thumbnail.h"
#include "osd/engine.h"
#include "sexpr/parser.h"

namespace {

using namespace kestrano;
using namespace kestrano::legacy;

void check(bool condition) {
  if (!condition)
    std::abort();
}

class Recorder final : public Outlet<ShareCommand> {
 public:
  base::Result<void, ShareCommand> send(ShareCommand value) override {
    sent.push_back(std::move(value));
    return {};
  }
  std::vector<ShareCommand> sent;
};

// The overlay engine of the draw channel. Each draw message posts at most one command to the
// overlay thread, and the fuzzer sends them far faster than a session's server would; a thread
// queue holds at most 10,000 posted messages, so a fresh engine takes over every 1,000 messages
// (the old one quits and drops what it had not read).
const osd::OsdEngine& engine() {
  static std::optional<osd::OsdEngine> current;
  static unsigned uses = 0;
  if (!current || ++uses % 1000 == 0)
    current = osd::make_osd_engine({base::Generation::Legacy, {}});
  return *current;
}

void fuzz_control(sexpr::SexprParser& rest, bool filtered) {
  auto recorder = std::make_shared<Recorder>();
  SessionContext context;
  context.share_tx = recorder;
  if (filtered)
    context.filter =
        ShareFilter{std::make_shared<const capture::ApplicationFilter>(), /*strict=*/true};
  context.offered_screens = {1, 65537};
  context.offered_windows = {2, 132456};
  const bool had_filter = context.filter.has_value();

  auto handled = handle_control(context, rest);
  if (!handled) {
    check(recorder->sent.empty());
    check(context.filter.has_value() == had_filter && !context.sharing_window &&
          context.shared_id == 0);
    return;
  }
  check(recorder->sent.size() <= 1);
  for (const ShareCommand& command : recorder->sent) {
    if (const auto* share = std::get_if<ShareCommand::SetShareMode>(&command.command)) {
      if (share->mode.kind == ShareMode::Kind::Display)
        check(had_filter && context.offered_screens.contains(share->mode.id));
      if (share->mode.kind == ShareMode::Kind::Window)
        check(had_filter && context.offered_windows.contains(share->mode.id) &&
              context.sharing_window && context.shared_id == share->mode.id);
    } else {
      const auto& filter = std::get<ShareCommand::SetFilter>(command.command);
      check(filter.filter && context.filter && context.filter->filter == filter.filter);
      // The compiled patterns match titles without failing.
      for (std::string_view title : {"", "Bank - Secret", "a*b?c", "\xc3\xa4rger"})
        (void)filter.filter->allows(title);
    }
  }
}

void fuzz_draw(sexpr::SexprParser& rest) {
  SessionContext context;
  context.osd_engine = engine();
  DrawChannel channel;
  (void)channel.handle_data(context, rest);
}

void fuzz_tool_config(sexpr::SexprParser& rest) {
  auto config = parse_tool_config(rest);
  if (!config)
    return;
  const auto max = std::chrono::milliseconds(kMaxToolDurationMs);
  check(config->fade_duration >= osd::Duration::zero() && config->fade_duration <= max);
  if (config->display_duration)
    check(*config->display_duration > osd::Duration::zero() && *config->display_duration <= max);
  check(config->line_width >= -kMaxLineWidthPoints && config->line_width <= kMaxLineWidthPoints);
}

void fuzz_thumbnail(sexpr::SexprParser& rest) {
  ThumbnailChannel channel;
  SessionContext context;
  auto handled = channel.handle_data(context, rest);
  if (!handled) {
    check(!channel.pending());
    return;
  }
  check(channel.pending() && !channel.pending()->empty());
  for (const ThumbnailRequest& request : *channel.pending())
    check(request.width <= kMaxThumbnailSide && request.height <= kMaxThumbnailSide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const unsigned selector = data[0];
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parser = sexpr::message_parser(message);
  if (!parser)
    return 0;
  if (!parser->expect_text())
    return 0;
  switch (selector % 3) {
    case 0:
      fuzz_control(*parser, (selector / 3) % 2 == 1);
      break;
    case 1:
      if ((selector / 3) % 2 == 0) {
        fuzz_draw(*parser);
      } else {
        // The settings of a start message on their own: (draw <tool> start <settings>).
        for (int word = 0; word < 2; ++word)
          if (!parser->expect_text())
            return 0;
        fuzz_tool_config(*parser);
      }
      break;
    default:
      fuzz_thumbnail(*parser);
      break;
  }
  return 0;
}
