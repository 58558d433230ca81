/*
 * Reads the settings items one by one, keeping the values of the url and token keys, and only when
 * both have come does it hand them over the one-shot sender. Moving the sender out empties the
 * caller's pointer, so a later complete settings message finds it null and is only logged. An
 * incomplete message succeeds without sending and leaves the sender usable for a later one.
 */
#include "legacy/settings.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::legacy {

namespace {
constexpr std::string_view kTarget = base::targets::kClient25Settings;
}

base::Result<void, std::string> handle_settings(SettingsSender& settings_tx,
                                                sexpr::SexprParser& rest) {
  base::log_info(kTarget, "Received settings from legacy server");
  std::optional<std::string> url;
  std::optional<std::string> token;
  for (;;) {
    auto item = rest.next_subexpr();
    if (!item)
      return base::unexpected(item.error().to_string());
    if (!item->has_value())
      break;
    sexpr::SexprParser& entry = **item;
    auto key = entry.expect_text();
    if (!key)
      return base::unexpected(key.error().to_string());
    // Points at the value to fill for a known key; a repeated key overwrites the earlier value.
    std::optional<std::string>* slot = nullptr;
    if (key->view() == "livekit-token")
      slot = &token;
    else if (key->view() == "livekit-url")
      slot = &url;
    if (slot) {
      auto value = entry.expect_text();
      if (!value)
        return base::unexpected(value.error().to_string());
      *slot = std::move(*value).str();
    }
    if (auto end = entry.expect_end(); !end)
      return base::unexpected(end.error().to_string());
  }
  if (!url || !token)
    return {};

  SettingsSender sender = std::move(settings_tx);
  if (!sender) {
    base::log_error(kTarget,
                    "Did not expect another `(settings ..)` message. The sender of the settings "
                    "one-shot channel has already been consumed.");
    return {};
  }
  // A failed send is only logged; the message is still answered as a success.
  if (!sender->send(LivekitConfig{std::move(*token), std::move(*url)}))
    base::log_error(kTarget, "Failed to send the livekit config to the main thread");
  return {};
}

}  // namespace kestrano::legacy
