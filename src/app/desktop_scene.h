// The desktop that the program sees on Linux, where the Win32 calls reach the in-memory desktop
// model (src/win32/sim) instead of a real desktop. Without a scene the model has one empty
// 1920 x 1080 monitor. `KESTRANO_DESKTOP_SCENE` names a JSON file that seeds it at start:
//
//   {"monitors": [{"rect": [left, top, right, bottom], "primary": true}, ...],
//    "windows":  [{"title": "...", "class": "...", "rect": [l, t, r, b], "color": "#RRGGBB",
//                  "name": "...", "owner": "...", "process": 1, "thread": 1,
//                  "style": ["popup", "toolwindow", "topmost"], "visible": true}, ...],
//    "cursor":   [x, y],
//    "control":  "/path/of/a/fifo"}
//
// Windows are added in the order given, each on top of the ones before (a "topmost" one above the
// others). Every window belongs to another application: "process" and "thread" are numbers, and
// windows with the same number share that process or thread; without them a window has a process
// and a thread of its own. "name" (one word, unique) names a window for "owner" (a window given
// before it) and for the commands below. "style" holds words: "popup" (else an overlapped window),
// "toolwindow" and "topmost" (extended styles). "visible": false adds it hidden.
//
// With "control", a thread reads commands from that FIFO, one a line, as the customer's hand and
// eyes: "move X Y", "down", "up" (the left mouse button), "screenshot PATH" (the screen as a PNG
// file, written beside PATH and then renamed to it), and for a named window: "place NAME L T R B"
// (move it to that rectangle), "retitle NAME TITLE", "repaint NAME #RRGGBB", "raise NAME" (to the
// top of its band), "lower NAME" (to the bottom), "show NAME" (visible and not minimised) and
// "minimise NAME". The scene exists for tests and the demo only.
#pragma once

#include <string>

#include "base/result.h"

namespace kestrano::app {

// Seeds the desktop model from the file that KESTRANO_DESKTOP_SCENE names, if any, and starts
// the control thread. Fails with a text on an unreadable or malformed scene.
base::Result<void, std::string> load_desktop_scene_from_environment();

// The same for a scene given as JSON text.
base::Result<void, std::string> load_desktop_scene(const std::string& json);

// Carries out one control command; a malformed one, or one that names no window of the scene,
// fails with a text.
base::Result<void, std::string> run_desktop_command(const std::string& line);

}  // namespace kestrano::app
