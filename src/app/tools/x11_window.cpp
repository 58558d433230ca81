// A small X11 client for scripts/run and the program's tests, which run the program on a private
// X server without a window manager: it waits for a top-level window by its title, closes it the
// way a window manager does when the user clicks its close button (WM_DELETE_WINDOW), counts the
// windows of a title, and writes a window's picture as a PNG file.
//
//   kestrano_x11_window wait <title> <seconds>      exits 0 once a viewable window has the title
//   kestrano_x11_window count <title>               prints the number of viewable windows with it
//   kestrano_x11_window close <title>               asks the window to close
//   kestrano_x11_window screenshot <title> <file> <seconds>
//                                                   writes the window's content as PNG once it has
//                                                   settled (at most after <seconds>)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/png_writer.h"

namespace {

std::optional<std::string> title_of(Display* display, Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// The viewable windows with the title, searched below the root (GTK's top-level windows are its
// children when no window manager reparents them).
std::vector<Window> find_windows(Display* display, const std::string& title) {
  std::vector<Window> found;
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty()) {
    Window current = pending.back();
    pending.pop_back();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root, &parent, &children, &count))
      continue;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable)
        continue;
      if (title_of(display, children[i]) == title)
        found.push_back(children[i]);
      else
        pending.push_back(children[i]);
    }
    if (children)
      XFree(children);
  }
  return found;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Picture&) const = default;
  // More than one colour: something is drawn.
  bool drawn() const {
    for (std::size_t i = 4; i < rgba.size(); i += 4)
      if (std::memcmp(&rgba[i], &rgba[0], 3) != 0)
        return true;
    return false;
  }
};

std::optional<Picture> grab(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image)
    return std::nullopt;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image->width) * image->height * 4);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * image->width + x) * 4];
      out[0] =
          static_cast<std::uint8_t>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
      out[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >>
                                         __builtin_ctzl(image->green_mask));
      out[2] =
          static_cast<std::uint8_t>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      out[3] = 255;
    }
  }
  Picture picture{image->width, image->height, std::move(rgba)};
  XDestroyImage(image);
  return picture;
}

// Once the window's picture has stayed the same, and not blank, for two seconds (the page has
// loaded and shown its state), or when `seconds` have passed: the last picture as PNG.
bool write_screenshot(Display* display, Window window, const char* path, int seconds) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(seconds);
  std::optional<Picture> last = grab(display, window);
  auto stable_since = clock::now();
  while (clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::optional<Picture> now = grab(display, window);
    if (!now)
      break;
    if (!(now == last) || !now->drawn())
      stable_since = clock::now();
    last = std::move(now);
    if (clock::now() - stable_since >= std::chrono::seconds(2))
      break;
  }
  if (!last)
    return false;
  const std::vector<std::uint8_t> png =
      kestrano::image::png_encode_rgba(last->width, last->height, last->rgba);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(file);
}

bool close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XSync(display, False);
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s wait|count|close|screenshot <title> [seconds|file seconds]\n",
                 argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);  // windows may go away while they are looked at
  const std::string command = argv[1];
  const std::string title = argv[2];
  int code = 1;
  if (command == "wait" && argc == 4) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    while (std::chrono::steady_clock::now() < deadline) {
      if (!find_windows(display, title).empty()) {
        code = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else if (command == "count") {
    std::printf("%zu\n", find_windows(display, title).size());
    code = 0;
  } else if (command == "close") {
    auto windows = find_windows(display, title);
    code = !windows.empty() && close_window(display, windows.front()) ? 0 : 1;
  } else if (command == "screenshot" && argc == 5) {
    auto windows = find_windows(display, title);
    code =
        !windows.empty() && write_screenshot(display, windows.front(), argv[3], std::atoi(argv[4]))
            ? 0
            : 1;
  } else {
    code = 2;
  }
  XCloseDisplay(display);
  return code;
}
