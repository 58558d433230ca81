#include "share/share_info.h"

#include <cstdint>
#include <utility>

#include "base/log.h"
#include "capture/monitors.h"
#include "image/avif.h"
#include "share/preview.h"
#include "share/share_windows.h"

namespace kestrano::share {
namespace {

constexpr std::string_view kCapturerTarget = "kestrano_lib::client::capturer";

std::optional<std::string> trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos)
    return std::nullopt;
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

template <class Handle>
std::int64_t identity_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<std::vector<std::uint8_t>> screen_preview(const capture::MonitorInfo& monitor,
                                                        std::int64_t identity) {
  auto frame = capture::capture_display(monitor.handle);
  if (!frame.has_value()) {
    base::log_warn(kCapturerTarget, "Could not capture preview of display '", identity,
                   "', will send none instead: ", frame.error().text());
    return std::nullopt;
  }
  const image::RgbaImage preview = fit_preview(std::move(frame->image));
  auto bytes = image::encode_avif(preview);
  if (!bytes.has_value()) {
    base::log_warn(kCapturerTarget, "Could not encode preview of display '", identity,
                   "', will send none instead: ", bytes.error());
    return std::nullopt;
  }
  return std::move(bytes).value();
}

}  // namespace

protocol::DesktopClientShareInfo gather_share_info(const capture::ApplicationFilter& filter,
                                                   const capture::SystemCapturer* current) {
  std::vector<capture::MonitorInfo> monitors;
  if (auto listed = capture::list_monitors(); listed.has_value()) {
    monitors = std::move(listed).value();
  } else {
    base::log_warn(
        kCapturerTarget,
        "Could not gather a list of screens and will send an empty one: ", listed.error());
  }

  ShareableWindows windows = gather_shareable_windows(filter, current);

  protocol::DesktopClientShareInfo info;
  info.Screens.reserve(monitors.size());
  for (const capture::MonitorInfo& monitor : monitors) {
    protocol::DesktopClientShareEntity entity;
    entity.Identity = identity_of(monitor.handle);
    entity.Title = trimmed(monitor.label);
    entity.Image = screen_preview(monitor, entity.Identity);
    info.Screens.push_back(std::move(entity));
  }

  info.Windows.reserve(windows.windows.size());
  for (const auto& window : windows.windows) {
    protocol::DesktopClientShareEntity entity;
    entity.Identity = identity_of(window->id());
    entity.Title = window->title();
    if (auto bytes = image::encode_avif(window->icon()); bytes.has_value()) {
      entity.Image = std::move(bytes).value();
    } else {
      base::log_warn(kCapturerTarget, "Could not encode icon of window '", window->title(),
                     "', will send none instead: ", bytes.error());
    }
    info.Windows.push_back(std::move(entity));
  }
  info.FilteredWindows = windows.filtered_windows;
  return info;
}

}  // namespace kestrano::share
