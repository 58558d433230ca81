// The ctl channel: the server's share requests and application filters (bwlist), and the client's
// screen and window lists. The handler parses each data message into a ControlMessage, records
// what the other channels need in the session context, and passes share modes and filters on to
// the media-room client. The producer compares the desktop with the last lists it sent and writes
// the next screen or window list.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "capture/monitors.h"
#include "capture/regex.h"
#include "image/rgba_image.h"
#include "legacy/session_loop.h"
#include "legacy/share_command.h"
#include "sexpr/parser.h"
#include "win32/api.h"

namespace kestrano::legacy {

inline constexpr std::string_view kInvalidScreenId = "Invalid Screen ID";
inline constexpr std::string_view kInvalidWindowId = "Invalid Window ID";
inline constexpr std::string_view kBwlistRegexFailed = "Could not create Regex for bwlist";
inline constexpr std::string_view kUnknownStrictness =
    "Unknown strictness value in whitelist/blacklist";
inline constexpr std::string_view kUnknownShareEntity =
    "Unknown (ctl share) entity has been asked for sharing";
// A screen or window share before the first bwlist: nothing could be captured under a filter, and
// no list has offered anything yet.
inline constexpr std::string_view kShareBeforeBwlist =
    "Cannot share a screen or a window before a blacklist / whitelist is received";
// A screen or window that no list of this session has offered.
inline constexpr std::string_view kScreenNotListed = "The screen has not been listed";
inline constexpr std::string_view kWindowNotListed = "The window has not been listed";

struct ControlMessage {
  struct NewShareMode {
    ShareMode mode;
  };
  struct BlacklistWhitelist {
    std::string block;
    std::string allow;
    bool strict = true;
  };
  struct Ignored {
    std::string command;
  };
  std::variant<NewShareMode, BlacklistWhitelist, Ignored> value;
};

// "Nothing", "Freeze", "Display(65537)", "Window(132456)".
std::string debug_form(const ShareMode& mode);
// "NewShareMode(Window(132456))", "BlacklistWhitelist(\"a\", \"b\", true)",
// "Ignored(\"compression\")".
std::string debug_form(const ControlMessage& message);

// A signed 64-bit decimal id, or "Invalid Screen ID".
base::Result<std::int64_t, std::string> parse_screen_id(std::string_view text);
// No expression for an empty text; otherwise the compiled pattern of the wildcard list, or
// "Could not create Regex for bwlist".
base::Result<std::optional<capture::Regex>, std::string> create_bwlist_regex(std::string_view text);

// Reads one ctl data message after the channel word.
base::Result<ControlMessage, std::string> parse_control_message(sexpr::SexprParser& rest);

// One window of a window list.
struct WindowEntry {
  std::string class_name;
  std::string title;
  HWND hwnd = nullptr;
  image::RgbaImage icon;
  RECT rect{};
  DWORD process_id = 0;
};

// What the last lists sent.
struct CtlListState {
  std::vector<capture::MonitorInfo> last_screens;
  struct Listed {
    std::shared_ptr<const WindowEntry> entry;
    std::chrono::steady_clock::time_point first_seen;
  };
  std::map<std::int64_t, Listed> last_windows;
};

// The one rule for the screens and windows that the server may name, in a share request and in a
// thumbnail request: one that a list of this session offered. The refusal's text otherwise.
base::Result<void, std::string> check_offered(const SessionContext& context, bool screen,
                                              std::int64_t id);

// The next ctl update: nothing before the first bwlist, else a screen list when the monitors
// differ from the last one sent, else a window list; what a list offers is recorded in the
// context. The error is the monitor enumeration's text.
ProducedUpdate generate_ctl_update(SessionContext& context, CtlListState& lists);

// Handles one ctl data message; the share requests for a screen or a window are checked against
// the lists offered so far.
base::Result<void, std::string> handle_control(SessionContext& context, sexpr::SexprParser& rest);

class ControlChannel final : public UpdatingChannel {
 public:
  base::Result<void, std::string> handle_data(SessionContext& context,
                                              sexpr::SexprParser& rest) override {
    return handle_control(context, rest);
  }
  ProducedUpdate produce_update(SessionContext& context) override {
    return generate_ctl_update(context, lists_);
  }
  const CtlListState& lists() const { return lists_; }

 private:
  CtlListState lists_;
};

}  // namespace kestrano::legacy
