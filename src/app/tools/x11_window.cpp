// A small X11 client for scripts/run and the program's tests, which run the program on a private
// X server without a window manager: it waits for a top-level window by its title, closes it the
// way a window manager does when the user clicks its close button (WM_DELETE_WINDOW), counts the
// windows of a title, and writes a window's picture as a PNG file. For the Windows program under
// Wine it is also the customer's hand and eyes on the whole display.
//
//   kestrano_x11_window wait <title> <seconds>      exits 0 once a viewable window has the title
//   kestrano_x11_window count <title>               prints the number of viewable windows with it
//   kestrano_x11_window close <title>               asks the window to close
//   kestrano_x11_window raise <title>               puts the window above the others (with no
//                                                   window manager, one that came later stays
//                                                   in front of it: Wine's own tray window)
//   kestrano_x11_window screenshot <title> <file> <seconds>
//                                                   writes the window's content as PNG once it has
//                                                   settled (at most after <seconds>)
//   kestrano_x11_window screen                      prints the screen's width and height
//   kestrano_x11_window compositor <seconds>        exits 0 once a compositing manager runs on
//                                                   the screen (owns _NET_WM_CM_S<screen>)
//   kestrano_x11_window pointer                     prints the title of the window that the
//                                                   pointer is over, the one that takes a press
//                                                   there
//   kestrano_x11_window control <fifo>              reads commands from the FIFO, one a line, until
//                                                   it is ended: "move X Y", "down", "up" (the left
//                                                   button, through the XTEST extension, as the
//                                                   X server's own pointer device), "screenshot
//                                                   PATH" (the root window as PNG, written beside
//                                                   PATH and then renamed to it); the same commands
//                                                   as the desktop model's control FIFO
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/control_fifo.h"
#include "image/png_encode.h"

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

// Through libpng: a whole screen is written in a fraction of a second.
bool write_png(const Picture& picture, const std::string& path) {
  const auto png = kestrano::image::encode_png(static_cast<std::uint32_t>(picture.width),
                                               static_cast<std::uint32_t>(picture.height),
                                               picture.rgba);
  if (!png)
    return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.value().data()),
             static_cast<std::streamsize>(png.value().size()));
  return static_cast<bool>(file);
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
  return last && write_png(*last, path);
}

// One command of the control FIFO; false with a message on standard error when it fails.
bool run_control_command(Display* display, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "move") {
    int x = 0, y = 0;
    if (!(in >> x >> y)) {
      std::fprintf(stderr, "control: move needs X Y\n");
      return false;
    }
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  } else if (verb == "down" || verb == "up") {
    XTestFakeButtonEvent(display, 1, verb == "down", CurrentTime);
  } else if (verb == "screenshot") {
    std::string path;
    std::getline(in >> std::ws, path);
    const std::optional<Picture> screen = grab(display, DefaultRootWindow(display));
    const std::string partial = path + ".part";
    std::error_code error;
    if (path.empty() || !screen || !write_png(*screen, partial) ||
        (std::filesystem::rename(partial, path, error), error)) {
      std::fprintf(stderr, "control: could not write the screenshot %s\n", path.c_str());
      return false;
    }
  } else if (!verb.empty()) {
    std::fprintf(stderr, "control: unknown command %s\n", verb.c_str());
    return false;
  }
  // Carried out by the server before the next command is read.
  XSync(display, False);
  return true;
}

// Carries out the FIFO's lines until the process is ended.
int serve_control(Display* display, const char* fifo) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "control: the X server has no XTEST extension\n");
    return 1;
  }
  if (!kestrano::app::read_control_lines(
          fifo, [display](const std::string& line) { run_control_command(display, line); }))
    std::fprintf(stderr, "control: cannot read %s: %s\n", fifo, std::strerror(errno));
  return 1;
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
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc < 3 && command != "screen" && command != "pointer") {
    std::fprintf(stderr,
                 "usage: %s wait|count|close|raise|screenshot <title> [seconds|file seconds]\n"
                 "       %s screen | pointer | compositor <seconds> | control <fifo>\n",
                 argv[0], argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);  // windows may go away while they are looked at
  const std::string title = argc > 2 ? argv[2] : "";
  int code = 1;
  if (command == "screen") {
    std::printf("%d %d\n", DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display)));
    code = 0;
  } else if (command == "pointer") {
    // The innermost window with a title on the way down from the root to the pointer, as the
    // X server finds it (input shapes included).
    std::string title;
    for (Window at = DefaultRootWindow(display);;) {
      Window root = 0, child = 0;
      int root_x = 0, root_y = 0, x = 0, y = 0;
      unsigned int mask = 0;
      if (!XQueryPointer(display, at, &root, &child, &root_x, &root_y, &x, &y, &mask) ||
          child == None)
        break;
      if (auto named = title_of(display, child))
        title = *named;
      at = child;
    }
    std::printf("%s\n", title.c_str());
    code = 0;
  } else if (command == "compositor") {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    while (std::chrono::steady_clock::now() < deadline) {
      if (XGetSelectionOwner(display, selection) != None) {
        code = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else if (command == "control") {
    code = serve_control(display, argv[2]);
  } else if (command == "wait" && argc == 4) {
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
  } else if (command == "raise") {
    auto windows = find_windows(display, title);
    if (!windows.empty()) {
      XRaiseWindow(display, windows.front());
      XSync(display, False);
      code = 0;
    }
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
