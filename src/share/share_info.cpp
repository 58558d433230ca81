#include "share/share_info.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

std::uint32_t screen_width(const capture::MonitorInfo& monitor) {
  return static_cast<std::uint32_t>(std::max<LONG>(monitor.bounds.right - monitor.bounds.left, 0));
}
std::uint32_t screen_height(const capture::MonitorInfo& monitor) {
  return static_cast<std::uint32_t>(std::max<LONG>(monitor.bounds.bottom - monitor.bounds.top, 0));
}

template <class Handle>
std::int64_t identity_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// One picture of the list to encode: a screen's frame, fitted into the preview box first (unless
// it is a preview already), or a window's icon (owned by its ShareableWindow, which outlives the
// encoding).
struct Encode {
  std::optional<image::RgbaImage> frame;
  const image::RgbaImage* icon = nullptr;
  std::optional<base::Result<std::vector<std::uint8_t>, std::string>> result;
  bool fitted = false;

  void run() {
    if (frame) {
      result = image::encode_avif(fitted ? std::move(*frame) : fit_preview(std::move(*frame)));
      frame.reset();
    } else {
      result = image::encode_avif(*icon);
    }
  }
};

// The encodes run on the calling thread and a few more threads at once, each taking the next
// picture not yet taken; the list's order puts the screen previews, the longest encodes, first.
// Each encode has an encoder of its own, so they share nothing. Should a thread not start, the
// threads that did (at least the calling one) do its share.
constexpr unsigned kEncodeThreads = 4;

void encode_all(std::vector<Encode>& encodes) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < encodes.size();)
      encodes[i].run();
  };
  const std::size_t threads = std::min<std::size_t>(
      {encodes.size(), kEncodeThreads, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < threads; ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers)
    helper.join();
}

}  // namespace

// The captures and the window list need the desktop and run on the calling thread, one after the
// other; the encodes then run in parallel (encode_all), and the log lines of failed encodes follow
// in the list's order.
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
  std::vector<Encode> encodes;
  // Where each encode's bytes go, and for an icon the window's title for the log line.
  struct Pending {
    protocol::DesktopClientShareEntity* entity;
    const std::string* window_title;
  };
  std::vector<Pending> pending;
  info.Screens.reserve(monitors.size());
  info.Windows.reserve(windows.windows.size());
  for (const capture::MonitorInfo& monitor : monitors) {
    protocol::DesktopClientShareEntity& entity = info.Screens.emplace_back();
    entity.Identity = identity_of(monitor.handle);
    entity.Title = trimmed(monitor.label);
    // The preview shows what sharing the screen shows: it is captured as the frames of that
    // share are, under the session's filter.
    auto frame = capture::SystemCapturer::full(capture::DisplayCapturer{monitor.handle})
                     .capture(filter, base::Generation::Current);
    if (!frame.has_value()) {
      base::log_warn(kCapturerTarget, "Could not capture preview of display '", entity.Identity,
                     "', will send none instead: ", frame.error().text());
      continue;
    }
    pending.push_back(Pending{&entity, nullptr});
    if (frame->has_value()) {
      encodes.push_back(Encode{std::move((*frame)->image), nullptr, std::nullopt, false});
    } else {
      // No allowed window shows anywhere: the whole screen is hidden, a white preview.
      const PreviewSize size = preview_size(screen_width(monitor), screen_height(monitor));
      encodes.push_back(
          Encode{image::RgbaImage(size.width, size.height, 0xFF), nullptr, std::nullopt, true});
    }
  }
  for (const auto& window : windows.windows) {
    protocol::DesktopClientShareEntity& entity = info.Windows.emplace_back();
    entity.Identity = identity_of(window->id());
    entity.Title = window->title();
    pending.push_back(Pending{&entity, &window->title()});
    encodes.push_back(Encode{std::nullopt, &window->icon(), std::nullopt, false});
  }

  encode_all(encodes);

  for (std::size_t i = 0; i < encodes.size(); ++i) {
    auto& result = *encodes[i].result;
    protocol::DesktopClientShareEntity& entity = *pending[i].entity;
    if (result.has_value()) {
      entity.Image = std::move(result).value();
    } else if (pending[i].window_title == nullptr) {
      base::log_warn(kCapturerTarget, "Could not encode preview of display '", entity.Identity,
                     "', will send none instead: ", result.error());
    } else {
      base::log_warn(kCapturerTarget, "Could not encode icon of window '", *pending[i].window_title,
                     "', will send none instead: ", result.error());
    }
  }
  info.FilteredWindows = windows.filtered_windows;
  return info;
}

}  // namespace kestrano::share
