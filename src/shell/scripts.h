// The scripts that the shell puts into the program's own pages: the page-command bridge, the
// page-script interface on a global object (the shell's and four plugins'), and the opener's
// link-click handler.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestrano::shell {

// The own scheme and host under which the program's pages are served in page windows:
// "kestrano://localhost/failure.html".
inline constexpr std::string_view kAssetScheme = "kestrano";
inline constexpr std::string_view kAssetHost = "localhost";
std::string asset_url(std::string_view key);

// The script message handler through which the bridge reaches native code in a page window.
inline constexpr std::string_view kBridgeHandlerName = "kestranoBridge";
// The path on the loopback test server to which the bridge posts.
inline constexpr std::string_view kLoopbackInvokePath = "/__kestrano/invoke";

enum class BridgeTransport {
  ScriptMessageHandler,  // window.webkit.messageHandlers, replies through the message's promise
  LoopbackHttp,          // POST to kLoopbackInvokePath on the page's own origin
};

// Publishes window.__KESTRANO_INTERNALS__.invoke(cmd, args = {}, options): a promise of the
// command's success value, rejected with its error text.
std::string bridge_script(BridgeTransport transport);

// The page-script interface: the shell's own (the global object window.__KESTRANO__ with the
// members app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow and
// window), then those of the plugins deep-link, http, log and opener, which each add one read-only
// member when the global object exists.
const std::array<std::string_view, 5>& interface_scripts();

// The opener's page script: a primary-button click without Alt or Meta on a link with target
// "_blank" (or any link with Ctrl or Shift held) whose protocol is http:, https:, mailto: or tel: is
// opened with the system's handler through "plugin:opener|open_url" instead of in the page.
std::string_view opener_click_script();

}  // namespace kestrano::shell
