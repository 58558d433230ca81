/*
 * Builds the scripts that the shell injects into its pages. bridge_script defines one invoke
 * function, which posts each command as JSON to the bridge path and unwraps the {ok}/{error}
 * reply. The interface scripts build window.__KESTRANO__ on top of it: the shell's script first,
 * then one per plugin. They must therefore run after the bridge, in the order interface_scripts
 * gives. The bridge and shell scripts return early when their global already exists, and every
 * later script returns early when the global it needs is missing.
 */
#include "shell/scripts.h"

namespace kestrano::shell {

std::string asset_url(std::string_view key) {
  std::string url = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  if (key.empty() || key.front() != '/')
    url += '/';
  return url.append(key);
}

// The path and content-type constants are spliced between raw-string pieces. invoke serializes
// {cmd, args} and replaces undefined args with {}. A value that JSON.stringify cannot encode
// rejects before any request is sent. A reply with its own "error" key rejects with that error;
// any other reply resolves with reply.ok. A failed request rejects with its message as a string.
// The global is non-writable and non-configurable, so pages cannot replace invoke.
std::string bridge_script() {
  return R"JS((() => {
  'use strict';
  if (window.__KESTRANO_INTERNALS__) return;
  const post = (message) => fetch(')JS" +
         std::string(kBridgeInvokePath) + R"JS(', {
    method: 'POST', headers: {'Content-Type': ')JS" +
         std::string(kBridgeContentType) + R"JS('}, body: message,
    credentials: 'same-origin', cache: 'no-store'}).then((r) => r.text());
  const invoke = (cmd, args = {}, options) => {
    let message;
    try {
      message = JSON.stringify({cmd: String(cmd), args: args === undefined ? {} : args});
    } catch (error) {
      return Promise.reject(String(error));
    }
    return Promise.resolve(post(message)).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
      return reply.ok;
    }, (error) => { throw String(error && error.message ? error.message : error); });
  };
  Object.defineProperty(window, '__KESTRANO_INTERNALS__', {
    value: Object.freeze({invoke}), writable: false, configurable: false, enumerable: false});
})();
)JS";
}

namespace {

// group(name) prefixes commands with "plugin:<name>|", so path.invoke('x') calls "plugin:path|x".
// webviewWindow shares the webview group, dpi and mocks are empty objects, and event.emit sends
// {event, payload} to "plugin:event|emit".
constexpr std::string_view kShellInterface = R"JS((() => {
  'use strict';
  const internals = window.__KESTRANO_INTERNALS__;
  if (!internals || window.__KESTRANO__) return;
  const invoke = internals.invoke;
  // One member per core group; each calls the group's commands by name.
  const group = (name) => Object.freeze({
    invoke: (command, args = {}) => invoke('plugin:' + name + '|' + command, args)});
  const shell = {
    app: group('app'), core: Object.freeze({invoke}), dpi: Object.freeze({}),
    event: Object.freeze({
      emit: (event, payload) => invoke('plugin:event|emit', {event, payload}),
      invoke: (command, args = {}) => invoke('plugin:event|' + command, args)}),
    image: group('image'), menu: group('menu'), mocks: Object.freeze({}), path: group('path'),
    tray: group('tray'), webview: group('webview'), webviewWindow: group('webview'),
    window: group('window'),
  };
  Object.defineProperty(window, '__KESTRANO__', {
    value: shell, writable: false, configurable: false, enumerable: false});
})();
)JS";

// getCurrent goes to the native get_current command; onOpenUrl always rejects.
constexpr std::string_view kDeepLinkInterface = R"JS((() => {
  'use strict';
  const shell = window.__KESTRANO__;
  if (!shell) return;
  Object.defineProperty(shell, 'deepLink', {value: Object.freeze({
    getCurrent: () => shell.core.invoke('plugin:deep-link|get_current'),
    onOpenUrl: () => Promise.reject('deep links are delivered to the native side only'),
  }), writable: false, enumerable: true});
})();
)JS";

// Only the URL, the method (GET when unset) and the headers (an empty list when unset) are
// forwarded, as clientConfig, to "plugin:http|fetch". Other init fields such as body are not sent.
constexpr std::string_view kHttpInterface = R"JS((() => {
  'use strict';
  const shell = window.__KESTRANO__;
  if (!shell) return;
  Object.defineProperty(shell, 'http', {value: Object.freeze({
    fetch: (input, init = {}) => shell.core.invoke('plugin:http|fetch', {
      clientConfig: {url: String(input), method: init.method || 'GET', headers: init.headers || []}}),
  }), writable: false, enumerable: true});
})();
)JS";

// The level numbers 1 to 5 match page_level on the native side. The message is converted to a
// string, and the option fields pass as they are, undefined when missing.
constexpr std::string_view kLogInterface = R"JS((() => {
  'use strict';
  const shell = window.__KESTRANO__;
  if (!shell) return;
  const log = (level) => (message, options = {}) => shell.core.invoke('plugin:log|log', {
    level, message: String(message), location: options.location, file: options.file,
    line: options.line, keyValues: options.keyValues});
  Object.defineProperty(shell, 'log', {value: Object.freeze({
    trace: log(1), debug: log(2), info: log(3), warn: log(4), error: log(5),
  }), writable: false, enumerable: true});
})();
)JS";

// revealItemInDir wraps a single path in an array, because the native command reads a list under
// "paths"; openWith is sent as "with".
constexpr std::string_view kOpenerInterface = R"JS((() => {
  'use strict';
  const shell = window.__KESTRANO__;
  if (!shell) return;
  Object.defineProperty(shell, 'opener', {value: Object.freeze({
    openUrl: (url, openWith) => shell.core.invoke('plugin:opener|open_url', {url, with: openWith}),
    revealItemInDir: (path) => shell.core.invoke('plugin:opener|reveal_item_in_dir',
                                                 {paths: Array.isArray(path) ? path : [path]}),
  }), writable: false, enumerable: true});
})();
)JS";

// Listens on window, so clicks anywhere in the page are seen, and composedPath finds an anchor
// even inside shadow trees. A link is taken over only if it would open elsewhere (target _blank,
// or Ctrl or Shift held) and uses one of the four schemes: its navigation is prevented and the URL
// goes to the opener. A plain click on an https link therefore stays in the page. The script needs
// only the bridge, not window.__KESTRANO__.
constexpr std::string_view kOpenerClick = R"JS((() => {
  'use strict';
  const internals = window.__KESTRANO_INTERNALS__;
  if (!internals) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((el) => el instanceof Element && el.tagName === 'A');
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    internals.invoke('plugin:opener|open_url', {url: url.href});
  });
})();
)JS";

}  // namespace

// The shell's script comes first, because each of the four plugin scripts returns early without
// window.__KESTRANO__.
const std::array<std::string_view, 5>& interface_scripts() {
  static const std::array<std::string_view, 5> scripts{
      kShellInterface, kDeepLinkInterface, kHttpInterface, kLogInterface, kOpenerInterface};
  return scripts;
}

// Kept apart from interface_scripts, since it depends only on the bridge.
std::string_view opener_click_script() {
  return kOpenerClick;
}

}  // namespace kestrano::shell
