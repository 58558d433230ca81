// Windows tests: the top-level windows of the desktop, the file manager's windows, and the failure
// page's native window as a user and a screen reader meet it: its controls with their classes,
// texts and places, the control with the keyboard focus, and the picture of its client area read
// from the screen (under Wine, what the X server shows).
#pragma once

#include "win32/api.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrano::testing {

// Waits for the condition with a generous deadline (the machine may be loaded).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

// The window's text, as any process reads it; read again into a larger buffer when it has grown
// meanwhile.
inline std::wstring text_of(HWND hwnd) {
  for (std::size_t size = static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 64;; size *= 2) {
    std::wstring text(size, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(size));
    if (static_cast<std::size_t>(got) + 1 < size) {
      text.resize(static_cast<std::size_t>(got));
      return text;
    }
  }
}

// The top-level windows of a class, with the processes they belong to.
struct TopLevel {
  HWND hwnd;
  DWORD process;
};
inline std::vector<TopLevel> top_level_windows(const std::wstring& class_name) {
  struct Search {
    std::wstring name;
    std::vector<TopLevel> found;
  } search{class_name, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        if (class_of(hwnd) == search->name)
          search->found.push_back({hwnd, process});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The file manager's visible windows that show a folder of this name.
inline std::vector<TopLevel> file_manager_windows(const std::wstring& folder_name) {
  std::vector<TopLevel> showing;
  for (const TopLevel& window : top_level_windows(L"ExplorerWClass"))
    if (IsWindowVisible(window.hwnd) && text_of(window.hwnd) == folder_name)
      showing.push_back(window);
  return showing;
}

// Closes the windows and waits for their processes to end.
inline bool close_and_wait(const std::vector<TopLevel>& windows) {
  bool all = true;
  for (const auto& [window, process_id] : windows) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (process != nullptr) {
      all = all && WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
      CloseHandle(process);
    }
  }
  return all;
}

// The visible page windows of the process, of the class the shell gives them.
inline std::vector<HWND> page_windows(DWORD process) {
  std::vector<HWND> found;
  for (const TopLevel& window : top_level_windows(L"KestranoPageWindow"))
    if (window.process == process && IsWindowVisible(window.hwnd))
      found.push_back(window.hwnd);
  return found;
}

// A child control: its class, its text and its rectangle in the parent's client area.
struct Control {
  HWND hwnd;
  std::wstring class_name;
  std::wstring text;
  RECT rect;
};
inline std::vector<Control> controls_of(HWND window) {
  std::vector<Control> controls;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    controls.push_back({child, class_of(child), text_of(child), rect});
  }
  return controls;
}
// The controls' texts in their order (the order in which the page shows them).
inline std::vector<std::wstring> texts_of(HWND window) {
  std::vector<std::wstring> texts;
  for (const Control& control : controls_of(window))
    texts.push_back(control.text);
  return texts;
}

// The window with the keyboard focus on the window's thread.
inline HWND focus_of(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
    return nullptr;
  return info.hwndFocus;
}

inline SIZE client_size(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return {client.right, client.bottom};
}

// The client area's pixels as the screen shows them (0xRRGGBB), rows from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t at(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x)];
  }
  // The pixels of the rectangle darker than mid-grey: the ink of text and frames.
  int dark_pixels(const RECT& area) const {
    int count = 0;
    for (int y = std::max<int>(0, area.top); y < std::min<int>(height, area.bottom); ++y)
      for (int x = std::max<int>(0, area.left); x < std::min<int>(width, area.right); ++x) {
        const std::uint32_t p = at(x, y);
        count += ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) < 3 * 0x60;
      }
    return count;
  }
};
inline Picture screenshot(HWND window);

// What differs in the window's picture from the failure page's look: the page's background at the
// corners and in the margin, and ink in every control that has a text (and none in one without),
// with no other window in front of the client area. Under Wine the X server shows what a window has drawn a
// little later (and a new window, at first, where its client area is): the picture is taken again
// until it shows the look, for up to a minute; the last picture's differences.
inline std::vector<std::string> look_problems_now(HWND window);
inline std::vector<std::string> look_problems(HWND window) {
  std::vector<std::string> problems;
  eventually([&] { return (problems = look_problems_now(window)).empty(); },
             std::chrono::seconds(60));
  return problems;
}

inline std::vector<std::string> look_problems_now(HWND window) {
  std::vector<std::string> problems;
  // The client area on the screen.
  RECT mine{};
  GetClientRect(window, &mine);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&mine), 2);
  for (HWND above = GetWindow(window, GW_HWNDPREV); above != nullptr;
       above = GetWindow(above, GW_HWNDPREV)) {
    RECT theirs{};
    RECT both{};
    GetWindowRect(above, &theirs);
    if (IsWindowVisible(above) && IntersectRect(&both, &mine, &theirs)) {
      const std::wstring name = class_of(above);
      // Wine shows the tray icons in a window of its own at the top left, where Windows has a
      // taskbar, and it may come in front of the window: the window is put in front of it.
      if (name == L"__winex11_standalone_tray") {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return {"behind Wine's tray window"};
      }
      problems.push_back("covered by a window of the class " +
                         std::string(name.begin(), name.end()));
    }
  }
  const Picture picture = screenshot(window);
  if (picture.width < 20 || picture.height < 20)
    return {"the window has no client area"};
  // The corners and the left margin hold no text.
  for (const POINT corner : {POINT{2, 2}, POINT{picture.width - 3, picture.height - 3}})
    if (picture.at(corner.x, corner.y) != 0xF8F8F8)
      problems.push_back("not the page's background at a corner: " +
                         std::to_string(picture.at(corner.x, corner.y)));
  if (picture.dark_pixels(RECT{0, 0, 12, picture.height}) != 0)
    problems.push_back("ink in the left margin");
  for (const Control& control : controls_of(window)) {
    const int ink = picture.dark_pixels(control.rect);
    if (!control.text.empty() && ink < 10)
      problems.push_back("no text drawn for a control");
    if (control.text.empty() && control.class_name == L"Static" && ink != 0)
      problems.push_back("ink in an empty control");
  }
  return problems;
}

inline Picture screenshot(HWND window) {
  Picture picture;
  const SIZE size = client_size(window);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  picture.width = size.cx;
  picture.height = size.cy;
  picture.rgb.assign(static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy), 0);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size.cx, size.cy);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, size.cx, size.cy, screen, origin.x, origin.y, SRCCOPY | CAPTUREBLT);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size.cx;
  info.bmiHeader.biHeight = -size.cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(size.cy), picture.rgb.data(), &info,
            DIB_RGB_COLORS);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  for (std::uint32_t& p : picture.rgb)
    p &= 0xFFFFFF;
  return picture;
}

}  // namespace kestrano::testing
