// The customer's desktop for kestrano-client.exe under Wine: the application windows of a desktop
// scene, made as real top-level windows, and the program started among them.
//
//   kestrano_wine_scene.exe SCENE PROGRAM [ARGUMENT...]
//
// SCENE is the JSON file that the Linux program reads through KESTRANO_DESKTOP_SCENE
// (src/app/desktop_scene.h). Its windows are made in the order given, each above the ones before,
// from their "title", "rect", "color" and "style" ("popup": a window without a frame, else an
// overlapped one with Wine's caption and frame; "toolwindow" and "topmost"); the cursor is put
// where "cursor" says. The other window keys (owner, process, thread, ...) describe the model's
// windows only and are refused here. "monitors" and "control" are ignored: under Wine the X
// server's screen is the monitor, and the control FIFO is read by kestrano_x11_window on that
// display.
//
// PROGRAM then runs as a child with this process's standard handles and the rest of the command
// line, in a job that is killed when this process ends (tests/windows_child.h: an ended test leaves
// no program behind). The windows' messages are served until it ends; this process then ends with
// its exit code, read from Wine (GetExitCodeProcess), as tests/windows_test_launcher.c does.
// The wide forms of the Win32 names (IDC_ARROW and the like).
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "windows_child.h"

namespace {

using Json = nlohmann::json;

struct SceneWindow {
  std::wstring title;
  RECT rect{};
  COLORREF colour = 0;
  DWORD style = WS_OVERLAPPEDWINDOW;
  DWORD ex_style = 0;
};

std::wstring wide(const std::string& text) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

COLORREF colour_of(const std::string& text) {
  if (text.size() != 7 || text[0] != '#' ||
      text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    throw std::runtime_error("a color is #RRGGBB, not " + text);
  const unsigned long rgb = std::stoul(text.substr(1), nullptr, 16);
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

SceneWindow window_of(const Json& entry) {
  SceneWindow window;
  for (const auto& [key, value] : entry.items()) {
    if (key == "title") {
      window.title = wide(value.get<std::string>());
    } else if (key == "rect") {
      if (!value.is_array() || value.size() != 4)
        throw std::runtime_error("a rect is [left, top, right, bottom]");
      window.rect = RECT{value[0].get<LONG>(), value[1].get<LONG>(), value[2].get<LONG>(),
                         value[3].get<LONG>()};
    } else if (key == "color") {
      window.colour = colour_of(value.get<std::string>());
    } else if (key == "style") {
      for (const Json& word : value) {
        if (word == "popup")
          window.style = WS_POPUP;
        else if (word == "toolwindow")
          window.ex_style |= WS_EX_TOOLWINDOW;
        else if (word == "topmost")
          window.ex_style |= WS_EX_TOPMOST;
        else
          throw std::runtime_error("unknown style " + word.dump());
      }
    } else {
      throw std::runtime_error("the windows under Wine have no \"" + key + "\"");
    }
  }
  return window;
}

// Each window is painted in its colour, the brush kept in its user data.
LRESULT CALLBACK scene_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client,
               reinterpret_cast<HBRUSH>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
      return 1;
    }
    case WM_NCDESTROY:
      DeleteObject(reinterpret_cast<HBRUSH>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "kestrano_wine_scene: %s (error %lu)\n", what.c_str(), GetLastError());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrano_wine_scene SCENE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::vector<SceneWindow> windows;
  std::optional<POINT> cursor;
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
      return fail(std::string("cannot read the scene ") + argv[1]);
    const Json scene = Json::parse(in);
    for (const Json& entry : scene.value("windows", Json::array()))
      windows.push_back(window_of(entry));
    if (scene.contains("cursor"))
      cursor = POINT{scene["cursor"].at(0).get<LONG>(), scene["cursor"].at(1).get<LONG>()};
  } catch (const std::exception& error) {
    return fail(std::string("malformed scene: ") + error.what());
  }

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = scene_window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"KestranoSceneWindow";
  if (!RegisterClassExW(&window_class))
    return fail("cannot register the window class");
  // Each one above the ones before: shown in order, without activation, each put at the top.
  for (const SceneWindow& window : windows) {
    const HWND hwnd = CreateWindowExW(
        window.ex_style, window_class.lpszClassName, window.title.c_str(), window.style,
        window.rect.left, window.rect.top, window.rect.right - window.rect.left,
        window.rect.bottom - window.rect.top, nullptr, nullptr, instance, nullptr);
    if (!hwnd)
      return fail("cannot make a window");
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(CreateSolidBrush(window.colour)));
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    UpdateWindow(hwnd);
  }
  if (cursor)
    SetCursorPos(cursor->x, cursor->y);

  // CreateProcessW may write to the command line it is given: a copy of the rest of this one.
  std::wstring line = windows_child_skip_arguments(GetCommandLineW(), 2);
  PROCESS_INFORMATION child{};
  const char* failed = nullptr;
  if (!windows_child_start(nullptr, line.data(), &child, &failed))
    return fail(failed);

  for (;;) {
    const DWORD woken =
        MsgWaitForMultipleObjects(1, &child.hProcess, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0)
      break;
    if (woken != WAIT_OBJECT_0 + 1)
      return fail("cannot wait for the program");
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(child.hProcess, &code))
    return fail("cannot read the program's exit code");
  return windows_child_exit_status(code);
}
