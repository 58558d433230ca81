// Page windows on Windows. The program's pages are hosted in WebView2, whose SDK and runtime this
// build does not have. The one page that the program shows, the failure page, is therefore shown
// by a native window that does what the page's scripts do: it asks for the client state and the
// log file's path through the page commands, on the same dispatcher and under the same access
// table as the page's bridge (for a page of the program's own origin in this window), and shows
// the page's title and lines for the state in the language that the user's preferred UI languages
// select, the heading "Log file" with the path and a wide button that reveals the file through
// the opener plugin's command. Its texts are generated from the page's sources. Building a window
// for any other page fails with an error that says that WebView2 is missing.
//
// The window's look follows the page's style sheet: the system's UI font at 16 logical pixels on
// #f8f8f8 in #111, the bold title and heading at 1.2 times that size, a margin of 16 pixels, the
// state above the log-file section, both growing to share the window's height, and a button as
// wide as the section with the keyboard focus. Content higher than the window scrolls.

// clang-format off
#include "win32/api.h"
// clang-format on

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf.h"
#include "shell/app_core.h"
#include "shell/failure_page.h"
#include "shell/native_windows.h"
#include "win32/win_error.h"

namespace kestrano::shell {
namespace detail {

namespace {

constexpr std::string_view kFailurePage = "failure.html";
// Posted to a new window: its page has loaded, and its scripts run. As a page engine loads a page
// after the job that made its window, this comes once the main thread's current job (the setup
// step, say, which hands the shell the state that the page asks for) has ended.
constexpr UINT kPageLoaded = WM_APP + 1;
constexpr COLORREF kBackground = RGB(0xf8, 0xf8, 0xf8);
constexpr COLORREF kText = RGB(0x11, 0x11, 0x11);
// The style sheet's sizes, in logical pixels.
constexpr double kFontSize = 16;
constexpr double kHeadingSize = 1.2 * kFontSize;
constexpr double kMargin = 16;        // body margin; margin-top and padding-top of the section
constexpr double kGap = 8;            // the gap of .5rem between a section's children
constexpr double kButtonPadding = 0.6 * kFontSize;  // above and below its label
// The body's least height, as a part of the window's (min-height 90%).
constexpr double kBodyHeight = 0.9;
// Text as the static controls draw it: word-wrapped (a word longer than the line is broken where
// the line ends), tabs expanded, '&' shown as it is.
constexpr UINT kTextFormat = DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;

// A font that the window's controls draw with; deleted when dropped.
struct Font {
  HFONT handle = nullptr;
  Font() = default;
  explicit Font(HFONT made) : handle(made) {}
  Font(Font&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  Font& operator=(Font&& other) noexcept {
    std::swap(handle, other.handle);
    return *this;
  }
  ~Font() {
    if (handle != nullptr && !DeleteObject(handle))
      win32::fatal_win32("Can't delete the page window's font", win32::Win32Error::last());
  }
};

}  // namespace

struct NativeWindow {
  std::weak_ptr<AppCore> core;
  std::string label;
  std::uint64_t serial = 0;  // tells a window from a later one of the same label
  std::string address;       // the page's address in the asset protocol
  std::optional<std::pair<double, double>> min_size;
  std::vector<std::string> languages;  // the user's preferred UI languages
  const failure_page::Language* language = nullptr;
  HWND hwnd = nullptr;  // cleared once the window is destroyed
  HWND title = nullptr;
  HWND short_text = nullptr;
  HWND heading = nullptr;
  HWND path = nullptr;
  HWND button = nullptr;
  std::string log_file;
  int scroll = 0;  // pixels of the content above the client area
  Font body_font;
  Font heading_font;
  HBRUSH background = nullptr;
  HICON icon = nullptr;

  NativeWindow() = default;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() {
    // The window and its controls are gone; what they drew with goes after them.
    if (hwnd != nullptr)
      DestroyWindow(hwnd);
    if (background != nullptr)
      DeleteObject(background);
    if (icon != nullptr)
      DestroyIcon(icon);
  }

  double scale() const { return GetDpiForWindow(hwnd) / 96.0; }
  int px(double logical) const { return static_cast<int>(std::lround(logical * scale())); }
};

namespace {

std::uint64_t next_serial = 1;  // main thread only

// The page windows' class once a window of it could not be destroyed: a class cannot be
// unregistered while a window of it exists, so it stays registered, and serves later loops, for
// as long as the process lives. Main thread only.
std::shared_ptr<win32::WindowClass>& left_page_class() {
  static auto* kept = new std::shared_ptr<win32::WindowClass>();  // never released
  return *kept;
}

NativeWindow* window_of(HWND hwnd) {
  return reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void set_text(HWND control, const std::string& text) {
  SetWindowTextW(control, base::utf8_to_wide(text).c_str());
}

// The system's UI font (the message font of the non-client metrics) at the size in pixels.
HFONT ui_font(double pixels, bool bold) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    font = metrics.lfMessageFont;
  else
    wcscpy(font.lfFaceName, L"Segoe UI");
  font.lfHeight = -static_cast<LONG>(std::lround(pixels));  // the em's height, as CSS sizes it
  font.lfWidth = 0;
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfQuality = CLEARTYPE_QUALITY;
  return CreateFontIndirectW(&font);
}

// The fonts for the window's DPI, given to its controls; the fonts they had before are deleted
// once none draws with them.
void make_fonts(NativeWindow& window) {
  Font body(ui_font(kFontSize * window.scale(), false));
  Font heading(ui_font(kHeadingSize * window.scale(), true));
  const auto apply = [](HWND control, HFONT font) {
    if (control != nullptr)
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  };
  apply(window.title, heading.handle);
  apply(window.heading, heading.handle);
  apply(window.short_text, body.handle);
  apply(window.path, body.handle);
  apply(window.button, body.handle);
  std::swap(window.body_font, body);
  std::swap(window.heading_font, heading);
}

// The height of the control's text when it is wrapped at the width; a control without text has
// none, as an empty element has none.
int text_height(HWND control, int width) {
  const int length = GetWindowTextLengthW(control);
  if (length == 0)
    return 0;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  HDC dc = GetDC(control);
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT box{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), length, &box, kTextFormat | DT_CALCRECT);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return box.bottom - box.top;
}

// Places the controls as the page's style sheet lays out its elements: the body a column inside
// its margin, at least 90 % of the window high, its two children (the state, then the log-file
// section) sharing what is left over; each child a column with a gap between its parts.
void layout(NativeWindow& window) {
  if (window.title == nullptr)
    return;  // sized while it is made, before its controls are
  RECT client{};
  GetClientRect(window.hwnd, &client);
  const int margin = window.px(kMargin);
  const int gap = window.px(kGap);
  const int left = margin;
  const int width = std::max(0, static_cast<int>(client.right) - 2 * margin);
  const int title = text_height(window.title, width);
  const int lines = text_height(window.short_text, width);
  const int state = title + gap + lines;
  int section = 0;
  int heading = 0;
  int path = 0;
  int button = 0;
  if (window.button != nullptr) {
    heading = text_height(window.heading, width);
    path = text_height(window.path, width);
    RECT one_line{0, 0, 0, 0};
    HDC dc = GetDC(window.button);
    const HGDIOBJ previous = SelectObject(dc, window.body_font.handle);
    DrawTextW(dc, L"X", 1, &one_line, DT_SINGLELINE | DT_CALCRECT);
    SelectObject(dc, previous);
    ReleaseDC(window.button, dc);
    button = one_line.bottom + 2 * window.px(kButtonPadding) + 2 * GetSystemMetrics(SM_CYEDGE);
    section = 2 * margin + heading + gap + path + gap + button;
  }
  // Content higher than the window scrolls, as the page does; the spare of the body's least height
  // alone never makes it scroll. A scroll bar that comes or goes changes the width, and the window
  // is laid out again at once for the new one (a narrower one only makes the content higher).
  const int needed = 2 * margin + state + section;
  const bool scrolls = needed > client.bottom;
  if (scrolls != ((GetWindowLongPtrW(window.hwnd, GWL_STYLE) & WS_VSCROLL) != 0)) {
    ShowScrollBar(window.hwnd, SB_VERT, scrolls);
    RECT now{};
    GetClientRect(window.hwnd, &now);
    if (now.right != client.right) {
      layout(window);
      return;
    }
  }
  SCROLLINFO scroll{};
  scroll.cbSize = sizeof scroll;
  scroll.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  scroll.nMax = scrolls ? needed - 1 : 0;
  scroll.nPage = scrolls ? static_cast<UINT>(client.bottom) : 0;
  scroll.nPos = scrolls ? window.scroll : 0;
  SetScrollInfo(window.hwnd, SB_VERT, &scroll, TRUE);
  scroll.fMask = SIF_POS;
  GetScrollInfo(window.hwnd, SB_VERT, &scroll);
  window.scroll = scroll.nPos;
  const int body = std::max(static_cast<int>(std::lround(kBodyHeight * client.bottom)),
                            state + section);
  const int spare = scrolls ? 0 : (body - state - section) / (window.button != nullptr ? 2 : 1);
  int y = margin - window.scroll;
  const auto place = [&](HWND control, int height) {
    SetWindowPos(control, nullptr, left, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    y += height;
  };
  place(window.title, title);
  y += gap;
  place(window.short_text, lines);
  if (window.button != nullptr) {
    y = margin + state + spare + 2 * margin - window.scroll;
    place(window.heading, heading);
    y += gap;
    place(window.path, path);
    y += gap;
    place(window.button, button);
  }
  InvalidateRect(window.hwnd, nullptr, TRUE);
}

// A scroll bar's or the wheel's request: by lines of the page's line height (24 pixels), by the
// window's height, or to where the thumb is dragged. A wheel turn of one notch scrolls by the
// user's number of lines, or by the window's height when the user's setting is one screen at a
// time (WHEEL_PAGESCROLL).
void scroll_by(NativeWindow& window, UINT message, WPARAM wparam) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!GetScrollInfo(window.hwnd, SB_VERT, &info))
    return;
  const int line = window.px(24);
  int position = info.nPos;
  if (message == WM_MOUSEWHEEL) {
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    // In 64 bits, so that any number of lines a user may set stays in range.
    const long long step = lines == WHEEL_PAGESCROLL ? static_cast<long long>(info.nPage)
                                                     : static_cast<long long>(lines) * line;
    const long long by = GET_WHEEL_DELTA_WPARAM(wparam) * step / WHEEL_DELTA;
    position = static_cast<int>(std::clamp<long long>(position - by, info.nMin, info.nMax));
  } else {
    switch (LOWORD(wparam)) {
      case SB_LINEUP:
        position -= line;
        break;
      case SB_LINEDOWN:
        position += line;
        break;
      case SB_PAGEUP:
        position -= static_cast<int>(info.nPage);
        break;
      case SB_PAGEDOWN:
        position += static_cast<int>(info.nPage);
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        position = info.nTrackPos;
        break;
      case SB_TOP:
        position = info.nMin;
        break;
      case SB_BOTTOM:
        position = info.nMax;
        break;
      default:
        return;
    }
  }
  const int last = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
  window.scroll = std::clamp(position, 0, last);
  layout(window);
}

HWND make_control(NativeWindow& window, const wchar_t* class_name, DWORD style, HFONT font) {
  const HWND control = CreateWindowExW(0, class_name, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                                       0, window.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (control == nullptr)
    win32::fatal_win32("Can't create a control of the page window", win32::Win32Error::last());
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// Runs a page command as the page's bridge would for this window, and hands its result to
// `then` on the main thread while the window is still the one that asked.
void invoke_for(AppCore& core, const NativeWindow& window, std::string command, Json args,
                std::function<void(NativeWindow&, const CommandResult&)> then) {
  Invocation::Request request;
  request.command = std::move(command);
  request.args = std::move(args);
  request.window_label = window.label;
  request.webview_label = window.label;
  request.origin = PageOrigin::own(window.address);
  std::weak_ptr<AppCore> weak = core.weak_from_this();
  core.dispatch(std::move(request), [weak, label = window.label, serial = window.serial,
                                     then = std::move(then)](CommandResult result) {
    auto core = weak.lock();
    if (!core || !then)
      return;
    auto shared = std::make_shared<CommandResult>(std::move(result));
    (void)core->post_to_main([core, label, serial, then, shared] {
      auto it = core->windows.find(label);
      if (it != core->windows.end() && it->second->serial == serial && it->second->hwnd != nullptr)
        then(*it->second, *shared);
    });
  });
}

// A log line of the page, written through the log plugin's command as the page writes it.
void page_log(AppCore& core, const NativeWindow& window, const failure_page::PageLogLine& line) {
  invoke_for(core, window, "plugin:log|log", Json{{"level", line.level}, {"message", line.message}},
             nullptr);
}

void show_client_state(NativeWindow& window, const CommandResult& reply) {
  auto core = window.core.lock();
  if (!core)
    return;
  const failure_page::Shown shown = failure_page::show_client_state(*window.language, reply);
  for (const failure_page::PageLogLine& line : shown.log)
    page_log(*core, window, line);
  if (!shown.description)
    return;
  set_text(window.title, shown.description->title);
  set_text(window.short_text, failure_page::joined_lines(*shown.description));
  layout(window);
}

// The log-file section: the heading, the path and the reveal button, which takes the focus when
// the window has it (the page's button is autofocused).
void add_log_file_section(NativeWindow& window, const CommandResult& reply) {
  if (!reply || !reply->is_string() || window.button != nullptr)
    return;
  window.log_file = reply->get<std::string>();
  const failure_page::Texts& texts = failure_page::Texts::program();
  window.heading =
      make_control(window, L"STATIC", SS_LEFT | SS_NOPREFIX, window.heading_font.handle);
  set_text(window.heading, texts.log_file_heading());
  window.path = make_control(window, L"STATIC", SS_LEFT | SS_NOPREFIX, window.body_font.handle);
  set_text(window.path, window.log_file);
  window.button =
      make_control(window, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, window.body_font.handle);
  set_text(window.button, window.language->reveal_log_file_button());
  layout(window);
  if (GetActiveWindow() == window.hwnd)
    SetFocus(window.button);
}

void reveal_log_file(NativeWindow& window) {
  auto core = window.core.lock();
  if (!core || window.log_file.empty())
    return;
  // A failure is ignored, as the page ignores it.
  invoke_for(*core, window, "plugin:opener|reveal_item_in_dir",
             Json{{"paths", Json::array({window.log_file})}}, nullptr);
}

// What the page's scripts do once it has loaded: the languages line, then the state and the
// log-file section side by side.
void load_page(NativeWindow& window) {
  auto core = window.core.lock();
  if (!core)
    return;
  page_log(*core, window, failure_page::languages_line(window.languages));
  invoke_for(*core, window, "get_client_state", Json::object(), show_client_state);
  invoke_for(*core, window, "get_log_file", Json::object(), add_log_file_section);
}

// The outer size of the window for an inner size in logical pixels, at the window's DPI.
SIZE outer_size(const NativeWindow& window, double width, double height) {
  RECT box{0, 0, window.px(width), window.px(height)};
  AdjustWindowRectExForDpi(&box, static_cast<DWORD>(GetWindowLongPtrW(window.hwnd, GWL_STYLE)),
                           FALSE, static_cast<DWORD>(GetWindowLongPtrW(window.hwnd, GWL_EXSTYLE)),
                           GetDpiForWindow(window.hwnd));
  return {box.right - box.left, box.bottom - box.top};
}

LRESULT CALLBACK page_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* window = static_cast<NativeWindow*>(create->lpCreateParams);
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  NativeWindow* window = window_of(hwnd);
  if (window == nullptr)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, window->background);
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, kText);
      SetBkColor(dc, kBackground);
      return reinterpret_cast<LRESULT>(window->background);
    }
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(window->background);
    case WM_SIZE:
      layout(*window);
      return 0;
    case WM_GETMINMAXINFO:
      if (window->min_size) {
        const SIZE least = outer_size(*window, window->min_size->first, window->min_size->second);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {least.cx, least.cy};
      }
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      make_fonts(*window);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layout(*window);
      return 0;
    }
    case WM_SETFOCUS:
      if (window->button != nullptr)
        SetFocus(window->button);
      return 0;
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
      scroll_by(*window, message, wparam);
      return 0;
    case kPageLoaded:
      load_page(*window);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && reinterpret_cast<HWND>(lparam) == window->button &&
          window->button != nullptr)
        reveal_log_file(*window);
      return 0;
    case WM_NCDESTROY: {
      window->hwnd = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      const std::string label = window->label;
      // The record goes with the window: nothing below may touch it.
      if (auto core = window->core.lock())
        core->window_destroyed(label);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The user's preferred UI languages, as the page engine gives them to the page.
std::vector<std::string> preferred_languages() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0)
    return {};
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size))
    return {};
  std::vector<std::string> languages;
  for (const wchar_t* name = buffer.c_str(); *name != L'\0'; name += wcslen(name) + 1)
    languages.push_back(base::utf16_to_utf8(std::wstring_view(name)));
  return languages;
}

}  // namespace

base::Result<void, std::string> AppCore::build_window(const WindowOptions& options) {
  if (windows.contains(options.label))
    return base::unexpected("a window with label `" + options.label + "` already exists");
  if (exiting)
    return base::unexpected(std::string("the application is exiting"));
  if (!options.page.own || options.page.location != kFailurePage)
    return base::unexpected(std::string(
        "page windows need WebView2, which this build of the program does not include"));
  if (!loop)
    return base::unexpected(std::string("page windows are made while the event loop runs"));
  if (!loop->page_class) {
    loop->page_class = left_page_class() ? left_page_class()
                                         : register_window_class(L"KestranoPageWindow",
                                                                 page_window_procedure);
  }

  auto native = make_native<NativeWindow>();
  native->core = weak_from_this();
  native->label = options.label;
  native->serial = next_serial++;
  native->address = asset_url(options.page.location);
  native->min_size = options.min_size;
  const failure_page::Texts& texts = failure_page::Texts::program();
  native->languages = preferred_languages();
  native->language = &texts.choose(native->languages);
  native->background = CreateSolidBrush(kBackground);
  if (native->background == nullptr)
    return base::unexpected("cannot make the page window's brush: " +
                            win32::Win32Error::last().display());

  const HWND hwnd = CreateWindowExW(
      0, MAKEINTATOM(loop->page_class->atom()), base::utf8_to_wide(options.title).c_str(),
      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
      CW_USEDEFAULT, nullptr, nullptr, loop->page_class->instance(), native.get());
  if (hwnd == nullptr)
    return base::unexpected("cannot create the page window: " +
                            win32::Win32Error::last().display());
  NativeWindow& window = *native;
  make_fonts(window);
  window.title = make_control(window, L"STATIC", SS_LEFT | SS_NOPREFIX, window.heading_font.handle);
  set_text(window.title, texts.initial_title());
  window.short_text =
      make_control(window, L"STATIC", SS_LEFT | SS_NOPREFIX, window.body_font.handle);
  set_text(window.short_text, texts.initial_short());
  // The application's icon in the caption and the taskbar, as the page windows have it.
  if (auto icon = icon_of(context.default_window_icon)) {
    window.icon = *icon;
    for (WPARAM which : {ICON_BIG, ICON_SMALL})
      SendMessageW(hwnd, WM_SETICON, which, reinterpret_cast<LPARAM>(window.icon));
  }
  const SIZE outer = outer_size(window, options.width, options.height);
  SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  layout(window);
  if (options.visible)
    ShowWindow(hwnd, SW_SHOWNORMAL);
  windows.emplace(options.label, std::move(native));
  if (!PostMessageW(hwnd, kPageLoaded, 0, 0))
    load_page(window);  // a full message queue: at once, then
  return {};
}

bool AppCore::window_alive(const NativeWindow& window) {
  return window.hwnd != nullptr;
}

void AppCore::release_window(NativeWindow&) {
  // The window and its controls are gone; the record's destructor frees what they drew with.
}

void AppCore::destroy_windows() {
  exiting = true;
  while (!windows.empty()) {
    const std::string label = windows.begin()->first;
    NativeWindow& window = *windows.begin()->second;
    const HWND hwnd = window.hwnd;
    // The window's last message removes the entry. A window that DestroyWindow leaves (a hook
    // refused it, say) no longer reaches its record and keeps its class; whatever DestroyWindow
    // said, the record goes.
    if (hwnd != nullptr && !DestroyWindow(hwnd) && windows.contains(label)) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (loop != nullptr && loop->page_class)
        left_page_class() = loop->page_class;
    }
    if (windows.contains(label)) {
      window.hwnd = nullptr;
      window_destroyed(label);
    }
  }
}

}  // namespace detail

// --- PageWindow ------------------------------------------------------------------------------

using detail::on_window;

base::Result<void, std::string> PageWindow::set_focus() const {
  return on_window(core_, label_, [](detail::NativeWindow& w) -> base::Result<void, std::string> {
    if (IsIconic(w.hwnd))
      ShowWindow(w.hwnd, SW_RESTORE);
    SetForegroundWindow(w.hwnd);
    SetFocus(w.button != nullptr ? w.button : w.hwnd);
    return {};
  });
}

base::Result<void, std::string> PageWindow::show() const {
  return on_window(core_, label_, [](detail::NativeWindow& w) -> base::Result<void, std::string> {
    ShowWindow(w.hwnd, SW_SHOW);
    return {};
  });
}

base::Result<void, std::string> PageWindow::close() const {
  return on_window(core_, label_, [](detail::NativeWindow& w) -> base::Result<void, std::string> {
    PostMessageW(w.hwnd, WM_CLOSE, 0, 0);  // as the user's close
    return {};
  });
}

base::Result<std::string, std::string> PageWindow::url() const {
  return on_window(core_, label_,
                   [](detail::NativeWindow& w) -> base::Result<std::string, std::string> {
                     return w.address;
                   });
}

base::Result<std::string, std::string> PageWindow::evaluate_script(std::string) const {
  return on_window(core_, label_,
                   [](detail::NativeWindow&) -> base::Result<std::string, std::string> {
                     return base::unexpected(std::string(
                         "page scripts need WebView2, which this build of the program does not "
                         "include"));
                   });
}

}  // namespace kestrano::shell
