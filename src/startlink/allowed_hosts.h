// The hosts that a start link may name: part of the compiled-in configuration of a deployment,
// shared by both link forms. A host is allowed when it equals an entry byte for byte.
//
// The entries below are placeholders under the reserved ".example" top-level domain; a deployment
// replaces them with its production domain, its three pre-production sub-domains (each with an
// "api." and an "app." host) and its test host. This is the only place that lists them.
#pragma once

#include <array>
#include <string_view>

namespace kestrano::startlink {

inline constexpr std::array<std::string_view, 9> kAllowedHosts = {
    // production
    "api.production-placeholder.example",
    "app.production-placeholder.example",
    // pre-production 1 to 3
    "api.preprod1.production-placeholder.example",
    "app.preprod1.production-placeholder.example",
    "api.preprod2.production-placeholder.example",
    "app.preprod2.production-placeholder.example",
    "api.preprod3.production-placeholder.example",
    "app.preprod3.production-placeholder.example",
    // test
    "test-host-placeholder.example",
};

}  // namespace kestrano::startlink
