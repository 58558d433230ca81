// The tray icon through Shell_NotifyIconW: the image as an icon with its alpha channel, the
// tooltip as the notification area shows it. Each icon has a hidden top-level window of its own:
// the shell broadcasts "TaskbarCreated" to top-level windows when the taskbar is made again (after
// Explorer restarted), and the icon is then added again, so that it stays until the process ends.
#include <algorithm>
#include <cstring>
#include <vector>

// clang-format off
#include "win32/api.h"
#include <shellapi.h>
// clang-format on

#include "base/utf.h"
#include "shell/app_core.h"
#include "shell/native_windows.h"
#include "win32/win_error.h"

namespace kestrano::shell::detail {

struct Tray {
  std::unique_ptr<win32::Win32Window> window;
  HICON icon = nullptr;
  NOTIFYICONDATAW data{};
  ~Tray() {
    if (window)
      Shell_NotifyIconW(NIM_DELETE, &data);
    window.reset();
    if (icon != nullptr && !DestroyIcon(icon))
      win32::fatal_win32("Can't destroy the tray icon's image", win32::Win32Error::last());
  }
};

namespace {

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

LRESULT CALLBACK tray_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message != 0 && message == taskbar_created_message()) {
    if (auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      Shell_NotifyIconW(NIM_ADD, &tray->data);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Deletes a GDI bitmap when it goes out of scope.
struct BitmapHandle {
  HBITMAP handle = nullptr;
  ~BitmapHandle() {
    if (handle != nullptr)
      DeleteObject(handle);
  }
};

// The tooltip's text in the record's buffer, cut to what it holds at a code point's end.
void set_tooltip(NOTIFYICONDATAW& data, const std::string& tooltip) {
  std::wstring text = base::utf8_to_wide(tooltip);
  constexpr std::size_t kMax = std::size(decltype(data.szTip){}) - 1;
  if (text.size() > kMax) {
    std::size_t cut = kMax;
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
      --cut;  // do not split a surrogate pair
    text.resize(cut);
  }
  std::copy(text.begin(), text.end(), data.szTip);
  data.szTip[text.size()] = L'\0';
}

}  // namespace

// A 32-bit colour bitmap with straight alpha (the icons' format) and an empty mask, since the alpha
// channel says what shows.
win32::Win32Result<HICON> icon_of(const image::RgbaImage& image) {
  const auto width = static_cast<LONG>(image.width);
  const auto height = static_cast<LONG>(image.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  BitmapHandle color{CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0)};
  if (color.handle == nullptr || bits == nullptr)
    return base::unexpected(win32::Win32Error::last());
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * image.stride();
    for (std::uint32_t x = 0; x < image.width; ++x, out += 4) {
      const std::uint8_t* p = row + x * 4;
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
      out[3] = p[3];
    }
  }
  // A monochrome bitmap's rows are padded to 16 bits.
  const std::vector<std::uint8_t> zeros((image.width + 15) / 16 * 2 * image.height, 0);
  BitmapHandle mask{CreateBitmap(width, height, 1, 1, zeros.data())};
  if (mask.handle == nullptr)
    return base::unexpected(win32::Win32Error::last());
  ICONINFO info{TRUE, 0, 0, mask.handle, color.handle};
  const HICON icon = CreateIconIndirect(&info);
  if (icon == nullptr)
    return base::unexpected(win32::Win32Error::last());
  return icon;
}

base::Result<void, std::string> AppCore::build_tray(const TrayIconOptions& options) {
  if (options.icon.pixels.empty() || options.icon.width == 0 || options.icon.height == 0)
    return base::unexpected(std::string("the tray icon has no image"));
  if (!loop)
    return base::unexpected(std::string("the tray icon is made while the event loop runs"));
  auto tray = make_native<Tray>();
  auto icon = icon_of(options.icon);
  if (!icon)
    return base::unexpected("cannot make the tray icon's image: " + icon.error().display());
  tray->icon = *icon;

  if (!loop->tray_class)
    loop->tray_class = register_window_class(L"KestranoShellTray", tray_window_procedure);
  // Hidden and never shown; WS_EX_TOOLWINDOW keeps it off the taskbar should anything show it.
  const HWND hwnd =
      CreateWindowExW(WS_EX_TOOLWINDOW, MAKEINTATOM(loop->tray_class->atom()), L"", WS_POPUP, 0, 0,
                      0, 0, nullptr, nullptr, loop->tray_class->instance(), tray.get());
  if (hwnd == nullptr)
    return base::unexpected("cannot create the tray icon's window: " +
                            win32::Win32Error::last().display());
  tray->window = std::make_unique<win32::Win32Window>(loop->tray_class, hwnd);

  NOTIFYICONDATAW& data = tray->data;
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = 1;
  data.uFlags = NIF_ICON | NIF_TIP;
  data.hIcon = tray->icon;
  set_tooltip(data, options.tooltip);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    tray->window.reset();  // nothing to delete from the notification area
    return base::unexpected(std::string("the notification area did not take the tray icon"));
  }
  trays.push_back(std::move(tray));
  return {};
}

void AppCore::destroy_trays() {
  trays.clear();
}

}  // namespace kestrano::shell::detail
