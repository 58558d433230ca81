// The two client generations share one implementation; where they differ (log targets, walk
// rules) the code takes the generation as a parameter.
#pragma once

#include <string>
#include <string_view>

namespace kestrano::capture {

enum class Generation { Current, Legacy };

// The log target of a module: "kestrano_lib::client::<module>" or
// "kestrano_lib::client25::<module>".
inline std::string module_target(Generation generation, std::string_view module) {
  std::string target =
      generation == Generation::Current ? "kestrano_lib::client::" : "kestrano_lib::client25::";
  target += module;
  return target;
}

}  // namespace kestrano::capture
