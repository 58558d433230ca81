// The crash reporter's page script, which the crash-report bridge puts into every page: uncaught
// errors and unhandled promise rejections of a page become error events, sent as envelopes through
// "plugin:sentry|envelope"; the native side adds the process's scope and delivers them. It writes
// no debug output of its own.
#pragma once

#include <string_view>

namespace kestrano::app {

std::string_view crash_report_page_script();

}  // namespace kestrano::app
