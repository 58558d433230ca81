// Owners of a registered window class, a window and a window timer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "win32/api.h"

namespace kestrano::win32 {

// A registered class; shared by its windows, unregistered when the last holder lets go.
class WindowClass {
 public:
  WindowClass(HINSTANCE instance, ATOM atom) : instance_(instance), atom_(atom) {}
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  ~WindowClass();

  HINSTANCE instance() const { return instance_; }
  ATOM atom() const { return atom_; }

 private:
  HINSTANCE instance_;
  ATOM atom_;
};

// A window with its class share and its boxed user data. Dropping it destroys the window, then
// releases the class share, then drops the user data. It must be dropped on the window's thread.
class Win32Window {
 public:
  template <class T>
  Win32Window(std::shared_ptr<WindowClass> window_class, HWND hwnd, std::unique_ptr<T> user_data)
      : class_(std::move(window_class)),
        hwnd_(hwnd),
        user_data_(user_data.release(), [](void* p) { delete static_cast<T*>(p); }) {}
  Win32Window(std::shared_ptr<WindowClass> window_class, HWND hwnd)
      : class_(std::move(window_class)), hwnd_(hwnd), user_data_(nullptr, [](void*) {}) {}
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;
  ~Win32Window();

  HWND hwnd() const { return hwnd_; }
  const std::shared_ptr<WindowClass>& window_class() const { return class_; }
  template <class T>
  T* user_data() const {
    return static_cast<T*>(user_data_.get());
  }

 private:
  std::shared_ptr<WindowClass> class_;
  HWND hwnd_;
  std::unique_ptr<void, void (*)(void*)> user_data_;
};

// A timer of a window; dropping it kills the timer (whose result is not examined) and logs
// "Win32 timer dropped" at debug level.
class Win32Timer {
 public:
  // `log_target` is the caller's: the owner of the timer decides where its drop is logged.
  Win32Timer(UINT_PTR id, HWND hwnd, std::string_view log_target)
      : id_(id), hwnd_(hwnd), log_target_(log_target) {}
  Win32Timer(const Win32Timer&) = delete;
  Win32Timer& operator=(const Win32Timer&) = delete;
  ~Win32Timer();

  UINT_PTR id() const { return id_; }
  HWND hwnd() const { return hwnd_; }

 private:
  UINT_PTR id_;
  HWND hwnd_;
  std::string log_target_;
};

}  // namespace kestrano::win32
