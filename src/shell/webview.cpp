// Page windows: a GtkWindow holding a WebKitWebView. The program's pages come from the asset table
// through the "kestrano" URI scheme, carry a content-security policy made from the script hashes
// and get the page-command bridge as user scripts; the bridge posts its invocations to the same
// scheme, where each is admitted by the origin of the document that sent it and the command access
// table. Navigation away from the window's own origin is refused, and the web process runs
// sandboxed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.h"
#include "base/log_targets.h"
#include "shell/app_core.h"
#include "shell/native.h"

namespace kestrano::shell {
namespace detail {

namespace {

std::string own_origin() {
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost);
}

// "scheme://host[:port]" of an address, or "" for one without a host.
std::string origin_of(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed || !parsed->host_str())
    return {};
  std::string origin = parsed->scheme() + "://" + *parsed->host_str();
  if (parsed->port())
    origin += ":" + std::to_string(*parsed->port());
  return origin;
}

void finish_with_error(WebKitURISchemeRequest* request, int code, const std::string& text) {
  GError* error = g_error_new_literal(g_quark_from_static_string("kestrano-asset-protocol"), code,
                                      text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Finishes the request with status 200 and the body, of the content type, with these headers
// (the content type goes among them too: they replace the response's own, and WebKit would take
// a style sheet of no known type and apply none of its rules). Takes the body and the headers.
void finish_with_body(WebKitURISchemeRequest* request, GBytes* body, std::string_view mime,
                      SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  g_bytes_unref(body);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_invoke(WebKitURISchemeRequest* request, AppCore& core);

// The asset protocol: every request decompresses the file again. Posts to the bridge's path are
// the pages' command invocations.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<AppCore*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != own_origin()) {
    finish_with_error(request, 403, "not an address of the program's pages: " + uri);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string key = raw_path && *raw_path ? raw_path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (key == kBridgeInvokePath) {
    if (method && std::string_view(method) == "POST")
      serve_invoke(request, *core);
    else
      finish_with_error(request, 405, "the bridge takes posts only");
    return;
  }
  auto content = core->context.assets.get(key);
  if (!content) {
    finish_with_error(request, 404, "no such page: " + key);
    return;
  }
  const std::string_view mime = mime_type_for(key);
  const gsize size = content->size();
  auto* bytes = new std::vector<std::uint8_t>(std::move(*content));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      bytes);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (mime == "text/html") {
    const auto hashes = core->context.assets.script_hashes(key);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy(hashes).c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  finish_with_body(request, gbytes, mime, headers);
}

WebKitWebContext* ensure_web_context(AppCore& core) {
  if (core.loop->web_context)
    return core.loop->web_context;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  core.loop->web_context = context;
  return context;
}

// The window whose web view sent the request, if it is still there.
NativeWindow* window_of(AppCore& core, WebKitWebView* view) {
  for (auto& [label, window] : core.windows)
    if (window->view == view)
      return window.get();
  return nullptr;
}

// The body of a bridge request, at most 1 MiB.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  constexpr std::size_t kLimit = 1 << 20;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream)
    return std::string();
  std::string body;
  char buffer[16384];
  for (;;) {
    gsize read = 0;
    if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr))
      break;
    body.append(buffer, read);
    if (body.size() > kLimit)
      break;
    if (read < sizeof buffer) {
      g_object_unref(stream);
      return body;
    }
  }
  g_object_unref(stream);
  return std::nullopt;
}

// Answers the bridge request with the command's result as {"ok": value} or {"error": text}. Takes
// the reference of the request that the caller holds.
void finish_invoke(WebKitURISchemeRequest* request, const CommandResult& result) {
  const Json envelope = result ? Json{{"ok", *result}} : Json{{"error", result.error()}};
  const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  finish_with_body(request, g_bytes_new(text.data(), text.size()), "application/json",
                   soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  g_object_unref(request);
}

// A command invocation of a page. It is admitted for the document that sent it: a request of
// another origin than the program's pages (a page of another address, or a sandboxed frame, whose
// origin is opaque: "null") is a CORS request, for which the engine always names the sender's
// origin in the Origin header; a request without that header comes from a document of the pages'
// own origin. A request that is not JSON is refused: only a CORS request could carry that type
// from elsewhere, so a sender without the header cannot have sent it from another origin.
void serve_invoke(WebKitURISchemeRequest* request, AppCore& core) {
  NativeWindow* window = window_of(core, webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* content_type =
      headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  if (!window || !content_type || std::string_view(content_type) != kBridgeContentType) {
    finish_with_error(request, 400, "not a page-command invocation");
    return;
  }
  const char* sender = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* page = webkit_web_view_get_uri(window->view);
  Invocation::Request invocation;
  invocation.window_label = window->label;
  invocation.webview_label = window->label;
  if (!sender || sender == own_origin())
    invocation.origin = PageOrigin::own(page ? page : "");
  else
    invocation.origin = PageOrigin::remote(sender);
  const auto body = request_body(request);
  const Json message = body ? Json::parse(*body, nullptr, false) : Json();
  g_object_ref(request);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    finish_invoke(request, base::unexpected(std::string("invalid page-command message")));
    return;
  }
  invocation.command = message["cmd"].get<std::string>();
  invocation.args = message.contains("args") ? message["args"] : Json::object();
  // The reply may come on any thread; the request is finished on the main thread, which owns it.
  // With the application gone there is no one left to answer, and the request stays unfinished.
  std::weak_ptr<AppCore> weak = core.weak_from_this();
  core.dispatch(std::move(invocation), [weak, request](CommandResult result) {
    auto shared = std::make_shared<CommandResult>(std::move(result));
    if (auto core = weak.lock())
      (void)core->post_to_main([request, shared] { finish_invoke(request, *shared); });
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<NativeWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target ? target : "";
  if (origin_of(uri) == window->origin || uri == "about:blank")
    return FALSE;
  base::log_warn(base::targets::kShell, "Refused navigation of window `", window->label, "` to ",
                 uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<NativeWindow*>(data);
  window->window = nullptr;
  if (auto core = window->core.lock())
    core->window_destroyed(window->label);
}

GdkPixbuf* pixbuf_of(const image::RgbaImage& image) {
  if (image.pixels.empty())
    return nullptr;
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.stride()));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

base::Result<void, std::string> AppCore::build_window(const WindowOptions& options) {
  if (windows.contains(options.label))
    return base::unexpected("a window with label `" + options.label + "` already exists");
  if (exiting)
    return base::unexpected(std::string("the application is exiting"));
  if (!loop)
    return base::unexpected(std::string("page windows are made while the event loop runs"));
  auto native = make_native<NativeWindow>();
  native->core = weak_from_this();
  native->label = options.label;
  native->own = options.page.own;
  const std::string address =
      options.page.own ? asset_url(options.page.location) : options.page.location;
  native->origin = origin_of(address);
  if (native->origin.empty())
    return base::unexpected("cannot show `" + address + "` in a window");

  native->content = webkit_user_content_manager_new();
  if (options.page.own) {
    // The bridge and the page scripts only in the program's own pages, top frame only.
    const std::string allow = own_origin() + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    for (const std::string& script : handle().injected_scripts()) {
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(native->content, user_script);
      webkit_user_script_unref(user_script);
    }
  }
  native->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ensure_web_context(*this),
                                   "user-content-manager", native->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(native->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(native->view, "decide-policy", G_CALLBACK(on_decide_policy), native.get());

  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(native->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(native->window), static_cast<int>(options.width),
                              static_cast<int>(options.height));
  if (options.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(options.min_size->first);
    geometry.min_height = static_cast<int>(options.min_size->second);
    gtk_window_set_geometry_hints(GTK_WINDOW(native->window), nullptr, &geometry,
                                  GDK_HINT_MIN_SIZE);
  }
  if (GdkPixbuf* icon = pixbuf_of(context.default_window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(native->window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_window_destroy), native.get());
  webkit_web_view_load_uri(native->view, address.c_str());
  if (options.visible)
    gtk_widget_show_all(native->window);
  windows.emplace(options.label, std::move(native));
  return {};
}

bool AppCore::window_alive(const NativeWindow& window) {
  return window.window != nullptr;
}

void AppCore::release_window(NativeWindow& window) {
  // Nothing may reach the window's record once it is gone.
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_object_unref(window.content);
}

void AppCore::destroy_windows() {
  exiting = true;
  while (!windows.empty()) {
    GtkWidget* widget = windows.begin()->second->window;
    if (widget)
      gtk_widget_destroy(widget);  // the destroy handler removes the entry
    else
      window_destroyed(windows.begin()->first);
  }
  if (loop && loop->web_context) {
    g_object_unref(loop->web_context);
    loop->web_context = nullptr;
  }
}

}  // namespace detail

// --- PageWindow ------------------------------------------------------------------------------

using detail::on_window;

base::Result<void, std::string> PageWindow::set_focus() const {
  return on_window(core_, label_, [](detail::NativeWindow& w) -> base::Result<void, std::string> {
    gtk_window_present(GTK_WINDOW(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

base::Result<void, std::string> PageWindow::show() const {
  return on_window(core_, label_, [](detail::NativeWindow& w) -> base::Result<void, std::string> {
    gtk_widget_show_all(w.window);
    return {};
  });
}

base::Result<void, std::string> PageWindow::close() const {
  return on_window(core_, label_, [](detail::NativeWindow& w) -> base::Result<void, std::string> {
    gtk_window_close(GTK_WINDOW(w.window));  // as the user's close: delete-event, then destroy
    return {};
  });
}

base::Result<std::string, std::string> PageWindow::url() const {
  return on_window(core_, label_,
                   [](detail::NativeWindow& w) -> base::Result<std::string, std::string> {
                     const char* uri = webkit_web_view_get_uri(w.view);
                     return std::string(uri ? uri : "");
                   });
}

base::Result<std::string, std::string> PageWindow::evaluate_script(std::string script) const {
  if (core_->handle().on_main_thread())
    return base::unexpected(std::string("cannot wait for a page script on the main thread"));
  using Outcome = base::Result<std::string, std::string>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  auto started = on_window(
      core_, label_, [promise, script](detail::NativeWindow& w) -> base::Result<void, std::string> {
        auto* held = new std::shared_ptr<std::promise<Outcome>>(promise);
        webkit_web_view_call_async_javascript_function(
            w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::shared_ptr<std::promise<Outcome>>> promise(
                  static_cast<std::shared_ptr<std::promise<Outcome>>*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), result, &error);
              if (!value) {
                (*promise)->set_value(
                    base::unexpected(std::string(error ? error->message : "script failed")));
                if (error)
                  g_error_free(error);
                return;
              }
              char* json = jsc_value_to_json(value, 0);
              (*promise)->set_value(std::string(json ? json : "undefined"));
              g_free(json);
              g_object_unref(value);
            },
            held);
        return {};
      });
  if (!started)
    return base::unexpected(started.error());
  return future.get();
}

}  // namespace kestrano::shell
