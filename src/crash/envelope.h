// Events and envelopes of the Sentry service: the event of a fatal error with the scope's tags,
// breadcrumbs, the release, the environment, contexts, the call stack and the loaded images; the
// envelope form ("header line, then per item a header line and its payload") both ways.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/stacktrace.h"
#include "crash/options.h"
#include "crash/scope.h"

namespace kestrano::crash {

// 32 lower-case hexadecimal digits: a random (version 4) UUID without dashes.
std::string new_event_id();

// What ended the process.
struct FatalError {
  std::string type;       // "fatal", the exception's type, the signal's name
  std::string value;      // the text
  std::string mechanism;  // "fatal", "terminate", "signalhandler"
  nlohmann::json mechanism_meta = nlohmann::json::object();
  // Innermost first, as captured.
  std::vector<base::StackFrame> frames;
};

// The event of a fatal error (level "fatal", not handled) with everything the scope and the options
// give it.
nlohmann::json fatal_event(const FatalError& error, const Scope& scope,
                           const ClientOptions& options, const std::string& event_id);

// Adds what an event from elsewhere (the pages) lacks: the scope's tags whose keys it does not set,
// the scope's breadcrumbs before its own, the release and the environment when it has none.
void apply_scope(nlohmann::json& event, const Scope& scope, const ClientOptions& options);

struct EnvelopeItem {
  nlohmann::json header;  // "type", and "length" once serialised
  std::string payload;
};

struct Envelope {
  nlohmann::json header = nlohmann::json::object();
  std::vector<EnvelopeItem> items;

  // Each item with its "length", so that payloads may hold line feeds.
  std::string serialize() const;
};

// Reads an envelope; items without "length" end at the next line feed.
base::Result<Envelope, std::string> parse_envelope(std::string_view text);

// An envelope of one event item.
Envelope event_envelope(const nlohmann::json& event, const Dsn& dsn);

}  // namespace kestrano::crash
