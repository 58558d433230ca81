#include "app/build_info.h"

#if !defined(KESTRANO_VERSION) || !defined(KESTRANO_COMMIT) || !defined(KESTRANO_BUILT_TIME) || \
    !defined(KESTRANO_BUILD_TARGET)
#error \
    "the build must define KESTRANO_VERSION, KESTRANO_COMMIT, KESTRANO_BUILT_TIME and KESTRANO_BUILD_TARGET"
#endif

namespace kestrano::app {

const BuildInfo& build_info() {
  static constexpr BuildInfo info{KESTRANO_VERSION, KESTRANO_COMMIT, KESTRANO_BUILT_TIME,
                                  KESTRANO_BUILD_TARGET};
  return info;
}

std::string banner_text(const BuildInfo& info) {
  std::string text = "v";
  text.append(info.version).append(" (commit ").append(info.commit).append(") built on ");
  text.append(info.built_time).append(" for ").append(info.target);
  return text;
}

std::string tray_tooltip(const BuildInfo& info) {
  return "Kestrano v" + std::string(info.version);
}

}  // namespace kestrano::app
