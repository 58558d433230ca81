/*
 * Reads monitor descriptions with GetMonitorInfoW and walks the monitors with EnumDisplayMonitors.
 * The enumeration's C callback passes each handle to a std::function whose address travels in the
 * LPARAM. list_monitors collects every monitor and stops at the first one that cannot be read.
 * open_monitor_dc stops at the wanted handle and opens a device context on that monitor's
 * display-device name.
 */
#include "capture/monitors.h"

#include <cstring>

#include "capture/window_list.h"

namespace kestrano::capture {

base::Result<MonitorInfo, std::string> get_monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info;
  std::memset(&info, 0, sizeof info);
  // cbSize must name the extended structure, so that GetMonitorInfoW also fills szDevice.
  info.cbSize = sizeof info;  // 104
  if (!GetMonitorInfoW(monitor, &info))
    return base::unexpected(std::string(kMonitorInfoFailed));
  // szDevice is a fixed array: the name ends at its first NUL, or fills the whole array when there
  // is none.
  std::basic_string<WCHAR> device(info.szDevice, CCHDEVICENAME);
  const auto nul = device.find(WCHAR(0));
  if (nul != device.npos)
    device.resize(nul);
  const std::string text = wide_to_utf8(device.data(), device.size());
  const auto display = text.find("DISPLAY");
  if (display == std::string::npos)
    return base::unexpected(std::string(kInvalidDisplayName));
  // Adding 7 skips the word "DISPLAY": a device "\\.\DISPLAY2" gives the label "Display 2".
  return MonitorInfo{"Display " + text.substr(display + 7), std::move(device), monitor,
                     info.rcMonitor};
}

BOOL CALLBACK enum_monitors_callback(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  // The std::function is a local of the caller and outlives the EnumDisplayMonitors call that
  // passes it here.
  const auto& closure = *reinterpret_cast<const std::function<bool(HMONITOR)>*>(data);
  return closure(monitor) ? TRUE : FALSE;
}

base::Result<std::vector<MonitorInfo>, std::string> list_monitors() {
  std::vector<MonitorInfo> monitors;
  std::optional<std::string> error;
  const std::function<bool(HMONITOR)> collect_monitors_callback = [&](HMONITOR monitor) {
    auto info = get_monitor_info(monitor);
    if (!info) {
      error = std::move(info).error();
      return false;
    }
    monitors.push_back(std::move(info).value());
    return true;
  };
  EnumDisplayMonitors(nullptr, nullptr, enum_monitors_callback,
                      reinterpret_cast<LPARAM>(&collect_monitors_callback));
  if (error)
    return base::unexpected(std::move(*error));
  return monitors;
}

base::Result<MonitorDc, CaptureError> open_monitor_dc(HMONITOR wanted) {
  std::optional<MonitorInfo> found;
  const std::function<bool(HMONITOR)> find_monitor_callback = [&](HMONITOR monitor) {
    if (monitor != wanted)
      return true;
    auto info = get_monitor_info(monitor);
    if (info)
      found = std::move(info).value();
    // The walk stops at the wanted handle even when its information cannot be read; `found` then
    // stays empty and the result is "not found".
    return false;
  };
  EnumDisplayMonitors(nullptr, nullptr, enum_monitors_callback,
                      reinterpret_cast<LPARAM>(&find_monitor_callback));
  if (!found)
    return base::unexpected(CaptureError(std::string(kMonitorNotFound)));
  auto dc = win32::MemoryDc::create_for_display(found->device_name.c_str());
  if (!dc)
    return base::unexpected(CaptureError(dc.error()));
  return MonitorDc{std::move(dc).value(), found->bounds, POINT{0, 0}};
}

}  // namespace kestrano::capture
