// Every log target of the program in one table. A target names the module that logs; the per-target
// levels of the log configuration apply to a target and to every target below it ("::").
//
// The two client generations (the current session client and the legacy one) share one
// implementation of capture, overlay and drawing; where a module logs under each generation's own
// target, the code takes the generation and asks `module_target` for the text.
#pragma once

#include <string_view>

namespace kestrano::base {

enum class Generation { Current, Legacy };

namespace targets {

// Start-up, setup, events, page commands, failure window, exit, watchdog.
inline constexpr std::string_view kLib = "kestrano_lib";
// Start links: the current form and the deprecated form.
inline constexpr std::string_view kArgumentParser = "kestrano_lib::argument_parser";
inline constexpr std::string_view kArgumentParserDeprecated =
    "kestrano_lib::argument_parser::deprecated26";
// The crash reporter.
inline constexpr std::string_view kCrash = "kestrano_lib::crash";
// The REST client.
inline constexpr std::string_view kApi = "kestrano_lib::api";
// The session client and its modules.
inline constexpr std::string_view kClient = "kestrano_lib::client";
inline constexpr std::string_view kDrawToolsConfig = "kestrano_lib::client::draw_tools::config";
// The legacy session client and its modules.
inline constexpr std::string_view kClient25 = "kestrano_lib::client25";
inline constexpr std::string_view kClient25Session = "kestrano_lib::client25::session";
inline constexpr std::string_view kClient25Channels = "kestrano_lib::client25::channels";
inline constexpr std::string_view kClient25UpdateScheduler =
    "kestrano_lib::client25::channels::update_scheduler";
inline constexpr std::string_view kClient25Settings = "kestrano_lib::client25::channels::settings";
inline constexpr std::string_view kClient25Control = "kestrano_lib::client25::channels::control";
inline constexpr std::string_view kClient25Draw = "kestrano_lib::client25::channels::draw";
inline constexpr std::string_view kClient25Thumbnail =
    "kestrano_lib::client25::channels::thumbnail";
inline constexpr std::string_view kClient25LivekitClient = "kestrano_lib::client25::livekit_client";
// The application shell layer's own lines ("failed to exit: ...").
inline constexpr std::string_view kShell = "kestrano_shell";
// Page log lines written through the log plugin: this target, or this target + ":" + the page's
// location.
inline constexpr std::string_view kWebview = "webview";
// Libraries underneath the media-room client, which log under their own names.
inline constexpr std::string_view kLivekit = "livekit";
inline constexpr std::string_view kLibwebrtc = "libwebrtc";

}  // namespace targets

// The modules that both generations have, each logging below its generation's root.
enum class Module {
  Root,            // "kestrano_lib::client" / "kestrano_lib::client25"
  Capturer,        // "::capturer"
  SystemCapturer,  // "::capturer::system_capturer"
  Video,      // "::capturer::video" (the legacy client logs frames under its media-room client)
  TextUtils,  // "::text_utils"
  Windows,    // "::os::win32::windows"
  Timer,      // "::os::win32::timer"
  AnimationDisabler,  // "::os::win32::animation_disabler"
  Osd,                // "::osd" (the overlay engine)
};

constexpr std::string_view module_target(Generation generation, Module module) {
  const bool current = generation == Generation::Current;
  switch (module) {
    case Module::Root:
      return current ? targets::kClient : targets::kClient25;
    case Module::Capturer:
      return current ? "kestrano_lib::client::capturer" : "kestrano_lib::client25::capturer";
    case Module::SystemCapturer:
      return current ? "kestrano_lib::client::capturer::system_capturer"
                     : "kestrano_lib::client25::capturer::system_capturer";
    case Module::Video:
      return current ? "kestrano_lib::client::capturer::video" : targets::kClient25LivekitClient;
    case Module::TextUtils:
      return current ? "kestrano_lib::client::text_utils" : "kestrano_lib::client25::text_utils";
    case Module::Windows:
      return current ? "kestrano_lib::client::os::win32::windows"
                     : "kestrano_lib::client25::os::win32::windows";
    case Module::Timer:
      return current ? "kestrano_lib::client::os::win32::timer"
                     : "kestrano_lib::client25::os::win32::timer";
    case Module::AnimationDisabler:
      return current ? "kestrano_lib::client::os::win32::animation_disabler"
                     : "kestrano_lib::client25::os::win32::animation_disabler";
    case Module::Osd:
      return current ? "kestrano_lib::client::osd" : "kestrano_lib::client25::osd";
  }
  return targets::kLib;
}

}  // namespace kestrano::base
