// The desktop that the program sees on Linux, where the Win32 calls reach the in-memory desktop
// model (src/win32/sim) instead of a real desktop. Without a scene the model has one empty
// 1920 x 1080 monitor. `KESTRANO_DESKTOP_SCENE` names a JSON file that seeds it at start:
//
//   {"monitors": [{"rect": [left, top, right, bottom], "primary": true}, ...],
//    "windows":  [{"title": "...", "class": "...", "rect": [l, t, r, b], "color": "#RRGGBB"}, ...],
//    "cursor":   [x, y],
//    "control":  "/path/of/a/fifo"}
//
// Windows are added in the order given, each on top of the ones before. With "control", a thread
// reads commands from that FIFO, one a line, as the customer's hand and eyes: "move X Y",
// "down", "up" (the left mouse button) and "screenshot PATH" (the screen as a PNG file, written
// beside PATH and then renamed to it). The scene exists for tests and the demo only.
#pragma once

#include <string>

#include "base/result.h"

namespace kestrano::app {

// Seeds the desktop model from the file that KESTRANO_DESKTOP_SCENE names, if any, and starts
// the control thread. Fails with a text on an unreadable or malformed scene.
base::Result<void, std::string> load_desktop_scene_from_environment();

// The same for a scene given as JSON text.
base::Result<void, std::string> load_desktop_scene(const std::string& json);

}  // namespace kestrano::app
