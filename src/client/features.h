// The session features turned into what a session uses: the drawing tools' configuration and the
// filter of the applications that may be shown.
#pragma once

#include "capture/title_filter.h"
#include "client/api/records.h"
#include "osd/config.h"

namespace kestrano::client {

// The default tool configuration with what the marker style gives: a display time and a fade when
// they are not 0, the width in points when it is not 0, the colour from 3 bytes (red, green, blue)
// or 4 (and the opacity). Other colour lengths keep the default colour and opacity. Logs the result
// at debug level. Cannot fail.
osd::ToolConfig tool_config_from_session_features(const api::SessionFeaturesMarker& marker);

// The filter from the block and allow lists, each joined with "," into one wildcard text. When
// either list does not compile, logs an error and returns the filter that blocks every titled
// window instead. Cannot fail.
capture::ApplicationFilter application_filter_from_features(
    const api::SessionFeaturesApplicationFilter& filter);

}  // namespace kestrano::client
