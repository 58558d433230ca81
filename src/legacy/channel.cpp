/*
 * Maps each Channel to its wire word and its log name through one table indexed by the
 * enumerator's value, and maps a wire word back to its Channel by a linear search of the same
 * table.
 */
#include "legacy/channel.h"

namespace kestrano::legacy {

namespace {

struct ChannelEntry {
  std::string_view word;
  std::string_view name;
};

// Entries stand in enumerator order, so entry i belongs to the Channel whose value is i; moving an
// entry breaks all three lookups.
constexpr std::array<ChannelEntry, kChannelCount> kChannels = {{
    {"join", "Join"},
    {"ping", "Ping"},
    {"ctl", "Control"},
    {"scr", "Screen"},
    {"click", "Click"},
    {"chat", "Chat"},
    {"otp", "Otp"},
    {"sess-token", "SessToken"},
    {"users", "Users"},
    {"channels", "Channels"},
    {"comm", "Comm"},
    {"rtc", "Rtc"},
    {"sign-is2", "SignIs2"},
    {"sign-is2-demo", "SignIs2Demo"},
    {"draw", "Draw"},
    {"download", "Download"},
    {"minigui", "MiniGui"},
    {"caps", "Caps"},
    {"settings", "Settings"},
    {"thumbnail", "Thumbnail"},
    {"recording", "Recording"},
    {"waiting-lounge", "WaitingLounge"},
}};

}  // namespace

std::string_view channel_word(Channel channel) {
  return kChannels[static_cast<std::size_t>(channel)].word;
}

std::string_view channel_name(Channel channel) {
  return kChannels[static_cast<std::size_t>(channel)].name;
}

base::Result<Channel, std::string_view> parse_channel(std::string_view word) {
  for (std::size_t i = 0; i < kChannels.size(); ++i) {
    if (kChannels[i].word == word)
      return static_cast<Channel>(i);
  }
  // No match returns the word itself as the error; "Ctl" fails, for example, because the
  // comparison is case sensitive.
  return base::unexpected(word);
}

}  // namespace kestrano::legacy
