/*
 * Makes each tag operation one configure_scope update on the process-wide hub.
 */
#include "crash/tags.h"

#include "crash/scope.h"

namespace kestrano::crash {

void tag_build_info(std::string commit, std::string built_time_utc) {
  // The values are copied into set_tag, not moved, because configure_scope calls the change again
  // when another update replaced the scope first.
  Hub::main().configure_scope([&](Scope& scope) {
    scope.set_tag(kTagCommit, commit);
    scope.set_tag(kTagBuiltTime, built_time_utc);
  });
}

void tag_session(std::string session) {
  Hub::main().configure_scope([&](Scope& scope) { scope.set_tag(kTagSession, session); });
}

void tag_room(std::string room_name, std::string local_identity) {
  Hub::main().configure_scope([&](Scope& scope) {
    scope.set_tag(kTagRoomName, room_name);
    scope.set_tag(kTagIdentifier, local_identity);
  });
}

void tag_track_sid(std::string key, std::string value) {
  Hub::main().configure_scope([&](Scope& scope) { scope.set_tag(key, value); });
}

void untag_track_sid() {
  Hub::main().configure_scope([](Scope& scope) { scope.remove_tag(kTagTrackSid); });
}

// Null when no client is bound or the bound one is disabled.
bool is_active() {
  return Hub::main().client() != nullptr;
}

}  // namespace kestrano::crash
