// The crash-report scope tags that name the build, the session, the media room, the client's own
// participant identity and the published video track. Each operation is one update of the
// process-wide scope (crash/scope.h), skipped when no enabled client is bound; none fails or logs.
#pragma once

#include <string>

namespace kestrano::crash {

inline constexpr const char* kTagCommit = "commit";
inline constexpr const char* kTagBuiltTime = "built_time_utc";
inline constexpr const char* kTagSession = "session";
inline constexpr const char* kTagRoomName = "livekit-room-name";
inline constexpr const char* kTagIdentifier = "livekit-identifier";
inline constexpr const char* kTagTrackSid = "livekit-track-sid";

// "commit" (the short commit id) and "built_time_utc" (the build time in the RFC 2822 form), in
// one update.
void tag_build_info(std::string commit, std::string built_time_utc);
// "session": the session number of the start link that came with the process.
void tag_session(std::string session);
// "livekit-room-name" and then "livekit-identifier" (the local participant's identity), in one
// update.
void tag_room(std::string room_name, std::string local_identity);
// One tag; the callers pass "livekit-track-sid" and the sid of the track just published.
void tag_track_sid(std::string key, std::string value);
// Removes "livekit-track-sid"; a scope without it keeps its tags.
void untag_track_sid();

// Whether crash reporting is active: an enabled client is bound to the process-wide hub.
bool is_active();

}  // namespace kestrano::crash
