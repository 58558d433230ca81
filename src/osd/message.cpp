#include "osd/message.h"

namespace kestrano::osd {

std::pair<OsdMessage, std::weak_ptr<ToolToken>> make_use_tool_message(const ToolConfig& config,
                                                                      ToolKind kind) {
  auto token = std::make_shared<ToolToken>();
  std::weak_ptr<ToolToken> weak = token;
  if (kind == ToolKind::Marker)
    return {OsdMessage{UseHighlighter{std::move(token), config}}, std::move(weak)};
  return {OsdMessage{UseRectangle{std::move(token), config}}, std::move(weak)};
}

}  // namespace kestrano::osd
