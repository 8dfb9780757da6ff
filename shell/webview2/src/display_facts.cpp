/*
 * Reads each monitor's geometry, work area and scale through the Win32 monitor enumeration, and
 * reads the user's light or dark choice for apps from the registry. Every enumerated monitor is
 * appended to the one DisplayFacts passed in the callback's data argument.
 */
#include "display_facts.hpp"

#include <windows.h>
#include <shellscalingapi.h>

#include "shell/wide_text.hpp"

namespace shell::webview2 {
namespace {

BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
  auto& facts = *reinterpret_cast<DisplayFacts*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // A monitor whose information cannot be read is skipped; returning TRUE keeps the enumeration
  // going over the rest.
  if (!GetMonitorInfoW(handle, &info)) return TRUE;
  Monitor monitor;
  monitor.name = to_utf8(info.szDevice);
  const RECT& all = info.rcMonitor;
  const RECT& work = info.rcWork;
  monitor.position = {all.left, all.top};
  monitor.size = {static_cast<std::uint32_t>(all.right - all.left), static_cast<std::uint32_t>(all.bottom - all.top)};
  monitor.work_position = {work.left, work.top};
  monitor.work_size = {static_cast<std::uint32_t>(work.right - work.left),
                       static_cast<std::uint32_t>(work.bottom - work.top)};
  // 96 DPI is scale 1.0, so 144 DPI gives 1.5; if the query fails, scale_factor keeps its default.
  UINT dpi_x = 96, dpi_y = 96;
  if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0)
    monitor.scale_factor = dpi_x / 96.0;
  // The index is taken before push_back, so it is the index this monitor is about to get.
  if (info.dwFlags & MONITORINFOF_PRIMARY) facts.primary = facts.monitors.size();
  facts.monitors.push_back(std::move(monitor));
  return TRUE;
}

}  // namespace

Result<DisplayFacts> read_display() {
  DisplayFacts facts;
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&facts)))
    return fail("Failed to list the monitors: " + last_windows_error_text());
  return facts;
}

std::string read_theme() {
  DWORD light = 1, size = sizeof light;
  const LSTATUS read =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  // Only a successful read of 0 means dark; a missing value or a failed read gives "light".
  return read == ERROR_SUCCESS && light == 0 ? "dark" : "light";
}

}  // namespace shell::webview2
