#include "app/desktop_scene.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf.h"
#include "image/png_encode.h"
#include "win32/sim/desktop.h"

namespace kestrano::app {

namespace {

namespace sim = win32::sim;
using Json = nlohmann::json;

RECT rect_of(const Json& value) {
  if (!value.is_array() || value.size() != 4)
    throw std::runtime_error("a rect is [left, top, right, bottom]");
  return RECT{value[0].get<LONG>(), value[1].get<LONG>(), value[2].get<LONG>(),
              value[3].get<LONG>()};
}

// "#RRGGBB" as an opaque 0xAARRGGBB pixel.
std::uint32_t color_of(const std::string& text) {
  if (text.size() != 7 || text[0] != '#' ||
      text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    throw std::runtime_error("a color is #RRGGBB, not " + text);
  return 0xFF000000u | static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
}

bool write_screenshot(const std::filesystem::path& path) {
  const sim::Image screen = sim::read_screen();
  std::vector<std::uint8_t> rgba;
  rgba.reserve(screen.pixels.size() * 4);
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
  const std::filesystem::path partial = path.string() + ".part";
  {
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

void run_command(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "move") {
    LONG x = 0, y = 0;
    if (in >> x >> y)
      sim::mouse_move({x, y});
  } else if (verb == "down" || verb == "up") {
    sim::mouse_button(sim::Button::Left, verb == "down");
  } else if (verb == "screenshot") {
    std::string path;
    std::getline(in >> std::ws, path);
    if (!path.empty() && !write_screenshot(path))
      std::fprintf(stderr, "desktop scene: could not write %s\n", path.c_str());
  } else if (!verb.empty()) {
    std::fprintf(stderr, "desktop scene: unknown command %s\n", verb.c_str());
  }
}

// Reads the FIFO for the life of the process; the lines are carried out in order. The FIFO is
// opened for reading and writing, so it always has a writer and the reader never sees its end:
// closing and opening it again after each writer would leave a moment without a reader, in which a
// writer that has just opened it gets a broken pipe. Each writer writes whole lines, one write each.
void serve_control(std::string fifo) {
  const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return;
  std::string pending;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      run_command(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::close(fd);
}

}  // namespace

base::Result<void, std::string> load_desktop_scene(const std::string& json) {
  try {
    const Json scene = Json::parse(json);
    std::vector<sim::MonitorSpec> monitors;
    int index = 0;
    for (const Json& m : scene.value("monitors", Json::array())) {
      sim::MonitorSpec spec;
      spec.device = u"\\\\.\\DISPLAY" + base::utf8_to_utf16(std::to_string(++index));
      spec.rect = rect_of(m.at("rect"));
      spec.primary = m.value("primary", index == 1);
      monitors.push_back(spec);
    }
    sim::reset(std::move(monitors));
    for (const Json& w : scene.value("windows", Json::array())) {
      sim::WindowSpec spec;
      spec.title = base::utf8_to_utf16(w.value("title", ""));
      spec.class_name = base::utf8_to_utf16(w.value("class", "SceneWindow"));
      spec.rect = rect_of(w.at("rect"));
      spec.color = color_of(w.value("color", "#FFFFFF"));
      sim::add_window(spec);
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
