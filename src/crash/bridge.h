// The page commands of the crash-report bridge ("plugin:sentry|envelope" and
// "plugin:sentry|breadcrumb"): the pages' crash-report script hands its envelopes and breadcrumbs
// to the native side, which sends them with the process's own client and transport.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kestrano::crash {

// `envelope`: the command's arguments {"envelope": text}, the text a serialised envelope. Its
// event items get what the process's scope adds (crash/envelope.h `apply_scope`); the envelope is
// then queued for delivery. Fails with a text for arguments of another shape or an envelope that
// does not parse; succeeds without sending when crash reporting is not active.
base::Result<void, std::string> page_envelope(const nlohmann::json& args);

// `breadcrumb`: the arguments {"breadcrumb": {...}}, one breadcrumb object (its "timestamp"
// filled in when missing), added to the process's scope, so that later reports carry it.
base::Result<void, std::string> page_breadcrumb(const nlohmann::json& args);

}  // namespace kestrano::crash
