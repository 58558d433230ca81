/*
 * Formats the build identity from base::build_identity() into the start banner text and the tray
 * tooltip text.
 */
#include "app/build_info.h"

namespace kestrano::app {

const BuildInfo& build_info() {
  return base::build_identity();
}

std::string banner_text(const BuildInfo& info) {
  std::string text = "v";
  text.append(info.version).append(" (commit ").append(info.commit).append(") built on ");
  text.append(info.built_time).append(" for ").append(info.target);
  return text;
}

// Only the version shows in the tooltip; the other fields of info go unused here.
std::string tray_tooltip(const BuildInfo& info) {
  return "Kestrano v" + std::string(info.version);
}

}  // namespace kestrano::app
