/*
 * Builds the overlay thread's tool-use and window commands. The fresh token's only strong
 * reference moves into the returned command, so the weak reference handed back expires once that
 * command, and whatever takes the token from it, lets it go.
 */
#include "osd/message.h"

namespace kestrano::osd {

std::pair<OsdMessage, std::weak_ptr<ToolToken>> make_use_tool_message(const ToolConfig& config,
                                                                      ToolKind kind) {
  auto token = std::make_shared<ToolToken>();
  std::weak_ptr<ToolToken> weak = token;
  // Marker gets the highlighter and any other kind the rectangle; the default InFlight holds no
  // count, so releasing it gives nothing back.
  if (kind == ToolKind::Marker)
    return {OsdMessage{UseHighlighter{std::move(token), config, {}}}, std::move(weak)};
  return {OsdMessage{UseRectangle{std::move(token), config, {}}}, std::move(weak)};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
OsdMessage window_event_message(WindowEvent event) {
  return WindowMessage{WindowEventRequest{event}};
}

OsdMessage create_window_message(OverlayReply reply, std::weak_ptr<MsgLoop> sink) {
  return WindowMessage{CreateWindowRequest{std::move(reply), std::move(sink)}};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace kestrano::osd
