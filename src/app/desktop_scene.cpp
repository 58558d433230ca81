/*
 * Seeds the in-memory Win32 desktop model from a JSON scene and carries out control commands on
 * it. load_desktop_scene resets the model with the scene's monitors and adds its windows in order.
 * It then publishes their names to named_windows under names_mutex, where run_desktop_command
 * looks them up from the control thread. A scene with "control" starts a detached thread running
 * serve_control for the rest of the process. Scene errors are thrown inside load_desktop_scene and
 * come back as its error text, while command errors come back as Result errors that serve_control
 * prints to stderr.
 */
#include "app/desktop_scene.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/control_fifo.h"
#include "base/utf.h"
#include "image/png_encode.h"
#include "win32/sim/desktop.h"

namespace kestrano::app {

namespace {

namespace sim = win32::sim;
using Json = nlohmann::json;

// Each get<LONG> throws on a non-number, and load_desktop_scene catches that along with this
// runtime_error.
RECT rect_of(const Json& value) {
  if (!value.is_array() || value.size() != 4)
    throw std::runtime_error("a rect is [left, top, right, bottom]");
  return RECT{value[0].get<LONG>(), value[1].get<LONG>(), value[2].get<LONG>(),
              value[3].get<LONG>()};
}

// "#RRGGBB" as an opaque 0xAARRGGBB pixel.
std::uint32_t color_of(const std::string& text) {
  // The check leaves exactly six hex digits for stoul, so it cannot stop early or take a sign;
  // "#1A2B3C" gives 0x1A2B3C, and the alpha bits make 0xFF1A2B3C.
  if (text.size() != 7 || text[0] != '#' ||
      text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    throw std::runtime_error("a color is #RRGGBB, not " + text);
  return 0xFF000000u | static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
}

bool write_screenshot(const std::filesystem::path& path) {
  const sim::Image screen = sim::read_screen();
  std::vector<std::uint8_t> rgba;
  rgba.reserve(screen.pixels.size() * 4);
  // Each 0xAARRGGBB pixel is split into its R, G and B bytes plus a fixed 255, so the model's
  // alpha byte never reaches the PNG; 0x001A2B3C becomes 1A 2B 3C FF.
  for (const std::uint32_t p : screen.pixels) {
    rgba.push_back(static_cast<std::uint8_t>(p >> 16));
    rgba.push_back(static_cast<std::uint8_t>(p >> 8));
    rgba.push_back(static_cast<std::uint8_t>(p));
    rgba.push_back(0xFF);
  }
  auto png = image::encode_png(static_cast<std::uint32_t>(screen.width),
                               static_cast<std::uint32_t>(screen.height), rgba);
  if (!png)
    return false;
  // The PNG is written to PATH.part and then renamed onto PATH, so a reader waiting for PATH never
  // finds a partly written file.
  const std::filesystem::path partial = path.string() + ".part";
  {
    // The inner scope closes the stream, flushing it, before the rename.
    std::ofstream out(partial, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.value().data()),
              static_cast<std::streamsize>(png.value().size()));
    if (!out)
      return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

// The named windows of the loaded scene, for the control commands.
std::mutex names_mutex;
// Replaced as a whole by each load and read from the control thread, so every access holds
// names_mutex.
std::map<std::string, HWND> named_windows;

// Reads the next word as the name; the lock covers only the lookup, and the handle is returned
// after it is released.
base::Result<HWND, std::string> named_window(std::istringstream& in) {
  std::string name;
  if (!(in >> name))
    return base::unexpected(std::string("the command names no window"));
  std::lock_guard lock(names_mutex);
  const auto found = named_windows.find(name);
  if (found == named_windows.end())
    return base::unexpected("no window is named " + name);
  return found->second;
}

// The rest of the line after one blank.
std::string rest_of(std::istringstream& in) {
  std::string rest;
  // Only one blank after the name is dropped: "retitle main My App" gives the title "My App", and
  // further blanks stay part of the title.
  if (in.peek() == ' ')
    in.get();
  std::getline(in, rest);
  return rest;
}

// The name is read before the verb's own arguments, so every window verb fails alike on a missing
// or unknown name.
base::Result<void, std::string> run_window_command(const std::string& verb,
                                                   std::istringstream& in) {
  auto hwnd = named_window(in);
  if (!hwnd)
    return base::unexpected(hwnd.error());
  if (verb == "place") {
    LONG l = 0, t = 0, r = 0, b = 0;
    if (!(in >> l >> t >> r >> b))
      return base::unexpected(std::string("place needs a name and L T R B"));
    sim::move_window(*hwnd, RECT{l, t, r, b});
  } else if (verb == "retitle") {
    sim::set_title(*hwnd, base::utf8_to_utf16(rest_of(in)));
  } else if (verb == "repaint") {
    std::string color;
    in >> color;
    try {
      sim::fill_window(*hwnd, color_of(color));
    } catch (const std::exception& e) {
      return base::unexpected(std::string(e.what()));
    }
  } else if (verb == "raise") {
    sim::raise_window(*hwnd);
  } else if (verb == "lower") {
    sim::lower_window(*hwnd);
  } else if (verb == "show") {
    sim::set_minimized(*hwnd, false);
    sim::set_visible(*hwnd, true);
  } else {
    // This branch is "minimise": run_desktop_command passes only the listed verbs here.
    sim::set_minimized(*hwnd, true);
  }
  return {};
}

// Window styles of a scene window by their words.
void apply_style_words(const Json& words, sim::WindowSpec& spec) {
  if (!words.is_array())
    throw std::runtime_error("a style is a list of words");
  for (const Json& word : words) {
    const std::string text = word.get<std::string>();
    // "popup" keeps only the visibility bit of the current style, so a window made hidden by
    // "visible": false, which is applied earlier, stays hidden.
    if (text == "popup")
      spec.style = (spec.style & WS_VISIBLE) | WS_POPUP;
    else if (text == "toolwindow")
      spec.ex_style |= WS_EX_TOOLWINDOW;
    else if (text == "topmost")
      spec.ex_style |= WS_EX_TOPMOST;
    else
      throw std::runtime_error("unknown style word " + text);
  }
}

// The model's id of the scene's process or thread of that number: equal numbers share one.
DWORD id_of(const Json& window, const char* key, std::map<int, DWORD>& ids, DWORD (*make)()) {
  if (!window.contains(key))
    return 0;  // one of its own
  // Numbers are local to one load: two windows with "process": 1 share one id made here, and a
  // later load makes new ids.
  const int number = window.at(key).get<int>();
  auto found = ids.find(number);
  if (found == ids.end())
    found = ids.emplace(number, make()).first;
  return found->second;
}

// Carries out the FIFO's lines for the life of the process.
void serve_control(std::string fifo) {
  // A failing line never stops the reader; it is reported and the next line runs.
  read_control_lines(fifo, [](const std::string& line) {
    if (auto done = run_desktop_command(line); !done)
      std::fprintf(stderr, "desktop scene: %s\n", done.error().c_str());
  });
}

}  // namespace

base::Result<void, std::string> run_desktop_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  // An empty or all-blank line leaves verb empty and counts as success.
  if (verb == "move") {
    LONG x = 0, y = 0;
    if (!(in >> x >> y))
      return base::unexpected(std::string("move needs X Y"));
    sim::mouse_move({x, y});
  } else if (verb == "down" || verb == "up") {
    sim::mouse_button(sim::Button::Left, verb == "down");
  } else if (verb == "screenshot") {
    const std::string path = rest_of(in);
    if (path.empty())
      return base::unexpected(std::string("screenshot needs a path"));
    if (!write_screenshot(path))
      return base::unexpected("could not write " + path);
  } else if (verb == "place" || verb == "retitle" || verb == "repaint" || verb == "raise" ||
             verb == "lower" || verb == "show" || verb == "minimise") {
    return run_window_command(verb, in);
  } else if (!verb.empty()) {
    return base::unexpected("unknown command " + verb);
  }
  return {};
}

base::Result<void, std::string> load_desktop_scene(const std::string& json) {
  try {
    const Json scene = Json::parse(json);
    std::vector<sim::MonitorSpec> monitors;
    int index = 0;
    for (const Json& m : scene.value("monitors", Json::array())) {
      sim::MonitorSpec spec;
      // Devices are numbered from 1 in the order given, so the second monitor is \\.\DISPLAY2.
      spec.device = u"\\\\.\\DISPLAY" + base::utf8_to_utf16(std::to_string(++index));
      spec.rect = rect_of(m.at("rect"));
      // index has already been incremented, so without "primary" only the first monitor is
      // primary.
      spec.primary = m.value("primary", index == 1);
      monitors.push_back(spec);
    }
    // The model is reset before any window is read; a window that then fails leaves the earlier
    // windows in the model and named_windows unchanged.
    sim::reset(std::move(monitors));
    std::map<std::string, HWND> names;
    std::map<int, DWORD> processes, threads;
    for (const Json& w : scene.value("windows", Json::array())) {
      sim::WindowSpec spec;
      spec.title = base::utf8_to_utf16(w.value("title", ""));
      spec.class_name = base::utf8_to_utf16(w.value("class", "SceneWindow"));
      spec.rect = rect_of(w.at("rect"));
      spec.color = color_of(w.value("color", "#FFFFFF"));
      if (!w.value("visible", true))
        spec.style &= ~static_cast<DWORD>(WS_VISIBLE);
      if (w.contains("style"))
        apply_style_words(w.at("style"), spec);
      spec.process = id_of(w, "process", processes, sim::new_process_id);
      spec.thread = id_of(w, "thread", threads, sim::new_thread_id);
      if (w.contains("owner")) {
        // names gets a window only after it has been added, so an owner must come earlier in the
        // list and a window cannot own itself.
        const std::string owner = w.at("owner").get<std::string>();
        const auto found = names.find(owner);
        if (found == names.end())
          throw std::runtime_error("the owner " + owner + " is no window named before");
        spec.owner = found->second;
      }
      const HWND hwnd = sim::add_window(spec);
      if (w.contains("name")) {
        const std::string name = w.at("name").get<std::string>();
        // Control commands split on blanks, so a name with a blank could never be addressed.
        if (name.empty() || name.find_first_of(" \t\n") != std::string::npos)
          throw std::runtime_error("a window name is one word, not '" + name + "'");
        if (!names.emplace(name, hwnd).second)
          throw std::runtime_error("two windows are named " + name);
      }
    }
    {
      std::lock_guard lock(names_mutex);
      // The control thread sees the new names only as a whole, after every window has been added.
      named_windows = std::move(names);
    }
    if (scene.contains("cursor")) {
      const Json& c = scene.at("cursor");
      sim::mouse_move({c.at(0).get<LONG>(), c.at(1).get<LONG>()});
    }
    if (scene.contains("control"))
      std::thread(serve_control, scene.at("control").get<std::string>()).detach();
  } catch (const std::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
  return {};
}

base::Result<void, std::string> load_desktop_scene_from_environment() {
  const char* path = std::getenv("KESTRANO_DESKTOP_SCENE");
  // An unset or empty variable is a success that loads nothing and leaves the model as it is.
  if (!path || !*path)
    return {};
  std::ifstream in(path);
  if (!in)
    return base::unexpected("cannot read the desktop scene " + std::string(path));
  std::ostringstream text;
  text << in.rdbuf();
  auto loaded = load_desktop_scene(text.str());
  if (!loaded)
    return base::unexpected("the desktop scene " + std::string(path) + ": " + loaded.error());
  return {};
}

}  // namespace kestrano::app
