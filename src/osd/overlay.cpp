#include "osd/overlay.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "base/deadlock.h"
#include "base/fatal.h"
#include "osd/engine.h"
#include "win32/text.h"

namespace kestrano::osd {

using win32::fatal_win32;

// ---------------------------------------------------------------------------------------------
// WindowPainter

WindowPainter::WindowPainter(win32::WindowDc window_dc, win32::MemoryDc memory_dc, HWND hwnd,
                             Canvas canvas)
    : contexts_(Contexts{std::move(window_dc), std::move(memory_dc)}),
      hwnd_(hwnd),
      canvas_(std::move(canvas)) {}

void WindowPainter::release_contexts() {
  if (!contexts_)
    return;
  Contexts contexts = std::move(*contexts_);
  contexts_.reset();
  // The window's context first, then the memory context.
  { win32::WindowDc window = std::move(contexts.window); }
  { win32::MemoryDc memory = std::move(contexts.memory); }
}

void WindowPainter::clear(std::optional<Rect> rect) {
  if (!rect) {
    canvas_.fill_rect(0, 0, canvas_.width, canvas_.height, kClearPixel);
    return;
  }
  const std::int64_t x = std::max<std::int32_t>(rect->x0, 0);
  const std::int64_t y = std::max<std::int32_t>(rect->y0, 0);
  const std::int64_t width = std::max<std::int64_t>(rect->x1 - x, 0);
  const std::int64_t height = std::max<std::int64_t>(rect->y1 - y, 0);
  canvas_.fill_rect(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                    static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                    kClearPixel);
}

Win32Result<void> WindowPainter::present(const win32::WinBitmap& bitmap) {
  if (!contexts_)
    base::fatal("Bug: presenting the overlay without its device contexts");
  const std::span<const std::uint32_t> pixels(
      reinterpret_cast<const std::uint32_t*>(canvas_.pixels.data()),
      static_cast<std::size_t>(canvas_.width) * canvas_.height);
  if (auto lines = bitmap.set_bits(contexts_->window.dc(), pixels); !lines)
    return base::unexpected(lines.error());
  const HDC memory = contexts_->memory.dc();
  const HGDIOBJ previous = SelectObject(memory, bitmap.handle());
  if (previous == nullptr)
    return base::unexpected(Win32Error::last());
  SIZE size{bitmap.width(), bitmap.height()};
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL updated =
      UpdateLayeredWindow(hwnd_, nullptr, nullptr, &size, memory, &source, 0, &blend, ULW_ALPHA);
  const Win32Error error = Win32Error::last();
  win32::restore_selected_object(memory, previous);
  if (!updated)
    return base::unexpected(error);
  return {};
}

// ---------------------------------------------------------------------------------------------
// OverlayWindow

OverlayWindow::OverlayWindow(WindowPainter painter, std::unique_ptr<win32::Win32Window> window,
                             win32::WinBitmap bitmap, Rect rect)
    : painter_(std::move(painter)),
      window_(std::move(window)),
      bitmap_(std::move(bitmap)),
      rect_(rect) {}

OverlayWindow::~OverlayWindow() {
  if (painter_)
    painter_->release_contexts();
  window_.reset();
  bitmap_.reset();
  painter_.reset();
  timer_.reset();
  if (cursor_ != nullptr) {
    if (GetCursor() == cursor_)
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    DestroyCursor(cursor_);
  }
}

void OverlayWindow::show() {
  ShowWindow(hwnd(), SW_SHOW);
}

Win32Result<void> make_click_through(HWND hwnd, DWORD base_ex_style) {
  EnableWindow(hwnd, FALSE);
  if (SetWindowLongW(hwnd, GWL_EXSTYLE,
                     static_cast<LONG>(base_ex_style | WS_EX_LAYERED | WS_EX_TRANSPARENT)) == 0)
    return base::unexpected(Win32Error::last());
  return {};
}

Win32Result<void> OverlayWindow::activate() {
  painter_->clear();
  const HWND window = hwnd();
  EnableWindow(window, TRUE);
  if (SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(kBaseExStyle)) == 0)
    return base::unexpected(Win32Error::last());
  SetCapture(window);
  // Another application may hold the foreground; the overlay then still has the capture.
  if (SetForegroundWindow(window))
    SetActiveWindow(window);
  SetFocus(window);
  return present();
}

Win32Result<void> OverlayWindow::deactivate() {
  if (auto done = make_click_through(hwnd(), kBaseExStyle); !done)
    return done;
  if (!ReleaseCapture())
    return base::unexpected(Win32Error::last());
  return {};
}

namespace {

// Deletes a plain GDI bitmap handle when it goes out of scope.
struct BitmapHandle {
  HBITMAP handle = nullptr;
  ~BitmapHandle() {
    if (handle != nullptr)
      DeleteObject(handle);
  }
};

}  // namespace

Win32Result<void> OverlayWindow::set_cursor(const image::RgbaImage& image) {
  auto dc = win32::WindowDc::get(hwnd());
  if (!dc)
    return base::unexpected(dc.error());
  const auto width = static_cast<std::int32_t>(image.width);
  const auto height = static_cast<std::int32_t>(image.height);
  // A monochrome bitmap's rows are padded to 16 bits; the buffer covers that for narrow images.
  const std::size_t row_bytes = (static_cast<std::size_t>(image.width) + 15) / 16 * 2;
  const std::vector<std::uint8_t> zeros(
      std::max(static_cast<std::size_t>(image.width), row_bytes) * image.height, 0);
  BitmapHandle mask{CreateBitmap(width, height, 1, 1, zeros.data())};
  if (mask.handle == nullptr)
    return base::unexpected(Win32Error::last());
  auto color = win32::WinBitmap::create_compatible(dc->dc(), width, height);
  if (!color)
    return base::unexpected(color.error());
  // Blue, green, red, alpha, premultiplied: the layout of a 32-bit cursor's colour bitmap.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    const std::uint32_t a = p[3];
    auto mul = [a](std::uint32_t c) { return (c * a * 0x8081u) >> 23; };
    pixels[i] = mul(p[2]) | (mul(p[1]) << 8) | (mul(p[0]) << 16) | (a << 24);
  }
  if (auto lines = color->set_bits(dc->dc(), pixels); !lines)
    return base::unexpected(lines.error());
  ICONINFO info{FALSE, image.width / 2, image.height / 2, mask.handle, color->handle()};
  const HCURSOR cursor = CreateIconIndirect(&info);
  if (cursor == nullptr)
    return base::unexpected(Win32Error::last());
  // The new cursor first, then the old one goes: destroying the current cursor fails on some
  // systems (Wine frees it all the same while GetCursor still returns it).
  SetCursor(cursor);
  if (cursor_ != nullptr)
    DestroyCursor(cursor_);
  cursor_ = cursor;
  return {};
}

// ---------------------------------------------------------------------------------------------
// The sink and the window procedure

void OsdSink::push(WindowEvent event) {
  // The window procedure runs on the overlay thread, which owns the window.
  if (msgloop_.expired())
    return;  // the engine is gone
  OsdMessage message = window_event_message(event);
  if (auto posted = post_to_own_msgloop(std::move(message)); !posted)
    fatal_win32("Failed to push a message to win32 msgloop", posted.error());
}

namespace {

// The sink's operations, stored beside its data pointer in the window's extra bytes.
struct SinkOps {
  void (*on_paint)(OsdSink&, HWND);
  void (*quit)(OsdSink&);
  void (*on_timer)(OsdSink&, WPARAM);
  void (*on_mouse_down)(OsdSink&, bool, std::int32_t, std::int32_t);
  void (*on_mouse_up)(OsdSink&, bool, std::int32_t, std::int32_t);
  void (*on_mouse_move)(OsdSink&, std::int32_t, std::int32_t);
  void (*on_key_down)(OsdSink&, WPARAM);
};

constexpr SinkOps kSinkOps{
    [](OsdSink& s, HWND w) { s.on_paint(w); },
    [](OsdSink& s) { s.quit(); },
    [](OsdSink& s, WPARAM id) { s.on_timer(id); },
    [](OsdSink& s, bool right, std::int32_t x, std::int32_t y) { s.on_mouse_down(right, x, y); },
    [](OsdSink& s, bool right, std::int32_t x, std::int32_t y) { s.on_mouse_up(right, x, y); },
    [](OsdSink& s, std::int32_t x, std::int32_t y) { s.on_mouse_move(x, y); },
    [](OsdSink& s, WPARAM key) { s.on_key_down(key); },
};

// An atom in place of a class name (MAKEINTATOM, without depending on the UNICODE setting).
LPCWSTR atom_name(ATOM atom) {
  return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom));
}

constexpr int kSinkDataIndex = 0;
constexpr int kSinkOpsIndex = 8;

LONG_PTR read_extra(HWND hwnd, int index) {
  SetLastError(0);
  const LONG_PTR value = GetWindowLongPtrW(hwnd, index);
  if (value == 0 && GetLastError() != 0)
    base::fatal("Bug: no pointer in window extra data");
  return value;
}

bool store_extra(HWND hwnd, int index, const void* value) {
  SetLastError(0);
  const LONG_PTR previous = SetWindowLongPtrW(hwnd, index, reinterpret_cast<LONG_PTR>(value));
  return previous != 0 || GetLastError() == 0;
}

// The overlay's window class, shared by every overlay window that exists at the same time. An
// engine created right after the last one was released finds the earlier overlay thread (kept by
// a painter, or just ending) still holding the class: it shares that registration instead of
// failing to register the name a second time. The last share unregisters the class; a creation
// that comes while it does waits for that, then registers afresh.
struct ClassRegistry {
  base::Mutex mutex;
  base::ConditionVariable unregistered;
  std::weak_ptr<win32::WindowClass> current;
  // From the registration until the last share has unregistered the class.
  bool registered = false;
};

ClassRegistry& class_registry() {
  static auto* registry = new ClassRegistry();  // overlay threads may outlive main
  return *registry;
}

std::shared_ptr<win32::WindowClass> shared_window_class(const WNDCLASSEXW& wc) {
  ClassRegistry& registry = class_registry();
  std::unique_lock lock(registry.mutex);
  for (;;) {
    if (auto existing = registry.current.lock())
      return existing;
    if (!registry.registered)
      break;
    registry.unregistered.wait(lock);
  }
  const ATOM atom = RegisterClassExW(&wc);
  if (atom == 0)
    fatal_win32("Can't register window class", Win32Error::last());
  registry.registered = true;
  std::shared_ptr<win32::WindowClass> made(new win32::WindowClass(wc.hInstance, atom),
                                           [](win32::WindowClass* window_class) {
                                             delete window_class;  // UnregisterClassW
                                             ClassRegistry& registry = class_registry();
                                             {
                                               std::lock_guard lock(registry.mutex);
                                               registry.registered = false;
                                             }
                                             registry.unregistered.notify_all();
                                           });
  registry.current = made;
  return made;
}

}  // namespace

LRESULT CALLBACK osd_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* sink = reinterpret_cast<OsdSink*>(read_extra(hwnd, kSinkDataIndex));
  const auto* ops = reinterpret_cast<const SinkOps*>(read_extra(hwnd, kSinkOpsIndex));
  if (sink == nullptr || ops == nullptr)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  const std::int32_t x = static_cast<std::int16_t>(LOWORD(lparam));
  const std::int32_t y = static_cast<std::int16_t>(HIWORD(lparam));
  switch (message) {
    case WM_PAINT:
      ops->on_paint(*sink, hwnd);
      return 0;
    case WM_KEYDOWN:
      ops->on_key_down(*sink, wparam);
      return 0;
    case WM_TIMER:
      ops->on_timer(*sink, wparam);
      return 0;
    case WM_MOUSEMOVE:
      ops->on_mouse_move(*sink, x, y);
      return 0;
    case WM_LBUTTONDOWN:
      ops->on_mouse_down(*sink, false, x, y);
      return 0;
    case WM_LBUTTONUP:
      ops->on_mouse_up(*sink, false, x, y);
      return 0;
    case WM_RBUTTONDOWN:
      ops->on_mouse_down(*sink, true, x, y);
      return 0;
    case WM_RBUTTONUP:
      ops->on_mouse_up(*sink, true, x, y);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// ---------------------------------------------------------------------------------------------
// Creation

CreatedOverlay create_overlay_window(std::weak_ptr<MsgLoop> sink_loop) {
  const auto class_name = win32::to_wide(kWindowClassName);
  if (!class_name)
    base::fatal("Bad window class name");
  const auto title = win32::to_wide(kWindowTitle);
  if (!title)
    base::fatal("Bad window title");

  // 1. The window class.
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  if (arrow == nullptr)
    fatal_win32("Can't register window class", Win32Error::last());
  const HGDIOBJ brush = GetStockObject(WHITE_BRUSH);
  if (brush == nullptr)
    fatal_win32("Can't register window class", Win32Error::last());
  const HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr)
    fatal_win32("Can't register window class", Win32Error::last());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = osd_wnd_proc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 16;  // the sink's data pointer and its operations
  wc.hInstance = module;
  wc.hCursor = arrow;
  wc.hbrBackground = static_cast<HBRUSH>(brush);
  wc.lpszClassName = class_name->c_str();
  auto window_class = shared_window_class(wc);
  const ATOM atom = window_class->atom();

  // 2. The virtual screen.
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);

  // 3, 4. The sink and the window.
  auto sink = std::make_unique<OsdSink>(std::move(sink_loop));
  const HWND hwnd =
      CreateWindowExW(kBaseExStyle, atom_name(atom), title->c_str(), WS_POPUP | WS_VISIBLE, x, y,
                      width, height, nullptr, nullptr, module, nullptr);
  if (hwnd == nullptr)
    fatal_win32("Failed to create overlay window", Win32Error::last());
  OsdSink* sink_data = sink.get();
  auto window = std::make_unique<win32::Win32Window>(window_class, hwnd, std::move(sink));

  auto fail = [&window](const Win32Error& error) {
    window.reset();  // what was made so far goes first
    fatal_win32("Failed to create overlay window", error);
  };

  // 5. The sink into the window's extra bytes.
  if (!store_extra(hwnd, kSinkDataIndex, sink_data))
    fail(Win32Error::last());
  if (!store_extra(hwnd, kSinkOpsIndex, &kSinkOps))
    fail(Win32Error::last());

  // 6. Click-through from the start.
  if (auto done = make_click_through(hwnd, kBaseExStyle); !done)
    fail(done.error());

  // 7, 8. The canvas and a bitmap of its size holding it.
  Canvas canvas(static_cast<std::uint32_t>(std::max(width, 0)),
                static_cast<std::uint32_t>(std::max(height, 0)));
  std::optional<win32::WinBitmap> bitmap;
  {
    auto dc = win32::WindowDc::get(hwnd);
    if (!dc)
      fail(dc.error());
    auto made = win32::WinBitmap::create_compatible(dc->dc(), width, height);
    if (!made)
      fail(made.error());
    const std::span<const std::uint32_t> pixels(
        reinterpret_cast<const std::uint32_t*>(canvas.pixels.data()),
        static_cast<std::size_t>(canvas.width) * canvas.height);
    if (auto lines = made->set_bits(dc->dc(), pixels); !lines)
      fail(lines.error());
    bitmap.emplace(std::move(*made));
  }

  // 9. The painter's contexts, kept for the window's life.
  auto window_dc = win32::WindowDc::get(hwnd);
  if (!window_dc)
    fail(window_dc.error());
  auto memory_dc = win32::MemoryDc::create_compatible(window_dc->dc());
  if (!memory_dc)
    fail(memory_dc.error());

  // 10. The record; one more than the virtual screen's width and height.
  const Rect rect{x, x + width + 1, y, y + height + 1};
  WindowPainter painter(std::move(*window_dc), std::move(*memory_dc), hwnd, std::move(canvas));
  auto overlay = std::make_shared<OverlayCell>(std::move(painter), std::move(window),
                                               std::move(*bitmap), rect);
  return CreatedOverlay{std::move(overlay), std::move(window_class)};
}

}  // namespace kestrano::osd
