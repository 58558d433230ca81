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

// The path on the pages' own origin to which the bridge posts its invocations: in page windows
// that of the asset scheme, on the loopback test server its own. Each invocation is admitted for
// the document that sent it, whose origin the engine itself names in the request's headers, so that
// no page or frame can pass itself off as another.
inline constexpr std::string_view kBridgeInvokePath = "/__kestrano/invoke";
// The bridge's requests carry their invocation as JSON: a request of another origin with this type
// is a CORS request, which the engine always sends with its origin.
inline constexpr std::string_view kBridgeContentType = "application/json";

// Publishes window.__KESTRANO_INTERNALS__.invoke(cmd, args = {}, options): a promise of the
// command's success value, rejected with its error text. Each invocation is a POST of
// {"cmd": ..., "args": ...} to kBridgeInvokePath, answered with {"ok": value} or {"error": text}.
std::string bridge_script();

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
