// The draw channel: the server switches the customer's drawing tools on (start, with the tool's
// settings) and off (stop); the client tells the server when the tool it started last has ended.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "legacy/session_loop.h"
#include "osd/config.h"
#include "sexpr/parser.h"

namespace kestrano::legacy {

inline constexpr std::string_view kUnknownTool = "Non-existing tool is received in command";
inline constexpr std::string_view kInvalidFade = "Invalid fade param format";
inline constexpr std::string_view kInvalidDisplay = "Invalid display param format";
inline constexpr std::string_view kInvalidWidth = "Invalid width format";
inline constexpr std::string_view kInvalidColor = "Invalid ARGB param format";

// Bounds of the server's tool settings: durations that the overlay's clock can add without
// overflowing, and stroke widths whose pen and cursor images stay small.
inline constexpr std::uint64_t kMaxToolDurationMs = 24ull * 60 * 60 * 1000;  // one day
inline constexpr std::int64_t kMaxLineWidthPoints = 500;

// Reads the parameters of a start message into a tool configuration (the defaults for what is
// not given).
base::Result<osd::ToolConfig, std::string> parse_tool_config(sexpr::SexprParser& rest);

class DrawChannel final : public UpdatingChannel {
 public:
  base::Result<void, std::string> handle_data(SessionContext& context,
                                              sexpr::SexprParser& rest) override;
  // The stop notice, (draw <tool> stopped), once the tool started last has ended.
  ProducedUpdate produce_update(SessionContext& context) override;

 private:
  struct Watched {
    std::weak_ptr<osd::ToolToken> token;
    osd::ToolKind kind = osd::ToolKind::Marker;
  };
  std::optional<Watched> slot_;
};

}  // namespace kestrano::legacy
