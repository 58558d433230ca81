// The settings channel: the legacy server hands over the media-room credentials in one data
// message, (settings (livekit-url "<url>") (livekit-token "<token>")), which the handler passes
// once over the settings one-shot channel to the session start.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "legacy/outlet.h"
#include "sexpr/parser.h"

namespace kestrano::legacy {

// The media-room credentials. The token is a secret: it is handed on only through the one-shot
// channel and never written to a log line, which is why this type has no text form.
struct LivekitConfig {
  std::string token;
  std::string url;
};

// The sending end of the settings one-shot channel.
using SettingsSender = std::unique_ptr<Outlet<LivekitConfig>>;

// Reads one settings data message (`rest` positioned after the channel word) and, when it holds
// both keys and `settings_tx` is still unused, sends the config and uses the sender up. Fails with
// the codec's error text on a malformed item; the sender then stays unused.
base::Result<void, std::string> handle_settings(SettingsSender& settings_tx,
                                                sexpr::SexprParser& rest);

}  // namespace kestrano::legacy
