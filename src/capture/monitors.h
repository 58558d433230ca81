// Monitors: enumeration with EnumDisplayMonitors, their description, and a device context on a
// monitor's display device. A monitor is identified by the value of its HMONITOR, valid while the
// display configuration stays the same.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/error.h"
#include "win32/gdi.h"
#include "win32/win_error.h"
#include "win32/api.h"

namespace kestrano::capture {

inline constexpr std::string_view kMonitorInfoFailed = "Failed to get the monitor info";
inline constexpr std::string_view kInvalidDisplayName =
    "WinAPI bug: invalid display name, which does not contain the DISPLAY";
inline constexpr std::string_view kMonitorNotFound = "Could not find the requested monitor";

struct MonitorInfo {
  // "Display " followed by what follows the first "DISPLAY" in the device name.
  std::string label;
  // The device name (szDevice) as UTF-16 units; c_str() gives them with their NUL terminator.
  std::basic_string<WCHAR> device_name;
  HMONITOR handle = nullptr;
  // rcMonitor, in virtual-screen coordinates.
  RECT bounds{};
};

base::Result<MonitorInfo, std::string> get_monitor_info(HMONITOR monitor);

// The MONITORENUMPROC: `data` points to a std::function<bool(HMONITOR)>; its answer is returned as
// TRUE (go on) or FALSE (stop).
BOOL CALLBACK enum_monitors_callback(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

// Every monitor in the order of EnumDisplayMonitors, or the first error (the monitors collected
// before it are dropped).
base::Result<std::vector<MonitorInfo>, std::string> list_monitors();

struct MonitorDc {
  win32::MemoryDc dc;
  RECT bounds{};
  // Pixel (0, 0) of the context is the monitor's top-left corner.
  POINT origin{0, 0};
};

// The monitor's display-device context with its bounds; "Could not find the requested monitor"
// when no monitor has that handle (or its information cannot be read), the Win32 error of
// CreateDCW otherwise.
base::Result<MonitorDc, CaptureError> open_monitor_dc(HMONITOR monitor);

}  // namespace kestrano::capture
