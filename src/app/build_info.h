// What the build fixed about the program (base/build_identity.h): its version, commit, build time
// and target. The start banner, the crash-report tags and the tray tooltip show them.
#pragma once

#include <string>

#include "base/build_identity.h"

namespace kestrano::app {

using BuildInfo = base::BuildIdentity;

const BuildInfo& build_info();

// "v" + version + " (commit " + commit + ") built on " + build time + " for " + target.
std::string banner_text(const BuildInfo& info);

// "Kestrano v" + version.
std::string tray_tooltip(const BuildInfo& info);

}  // namespace kestrano::app
