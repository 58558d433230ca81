// The channels of the legacy session server's protocol. Every websocket message holds one
// S-expression whose first word is a reply word (ok, err) or the wire word of one of these channels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "base/result.h"

namespace kestrano::legacy {

// In wire order. The enumerator names are also what log lines print for a channel.
enum class Channel : std::uint8_t {
  Join = 0,
  Ping = 1,
  Control = 2,
  Screen = 3,
  Click = 4,
  Chat = 5,
  Otp = 6,
  SessToken = 7,
  Users = 8,
  Channels = 9,
  Comm = 10,
  Rtc = 11,
  SignIs2 = 12,
  SignIs2Demo = 13,
  Draw = 14,
  Download = 15,
  MiniGui = 16,
  Caps = 17,
  Settings = 18,
  Thumbnail = 19,
  Recording = 20,
  WaitingLounge = 21,
};

inline constexpr std::size_t kChannelCount = 22;

// The word that stands for the channel in messages ("ctl" for Control).
std::string_view channel_word(Channel channel);
// The enumerator name ("Control").
std::string_view channel_name(Channel channel);

// The channel whose wire word equals `word` byte for byte (case matters), or the word itself when
// there is none.
base::Result<Channel, std::string_view> parse_channel(std::string_view word);

inline std::ostream& operator<<(std::ostream& out, Channel channel) {
  return out << channel_name(channel);
}

}  // namespace kestrano::legacy
