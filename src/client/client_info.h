// The client's introduction to the consultant (HelperClientInfo with the share list) and the
// share list that is repeated every 5 seconds while the consultant wants it.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "client/outgoing.h"
#include "client/session.h"
#include "protocol/native_client.h"

namespace kestrano::client {

// What the build fixed about the program, as the client information names it.
struct ClientBuild {
  std::string version;         // "26.1.0"
  std::string commit;          // seven lower-case hexadecimal digits
  std::string built_time_utc;  // RFC 2822 with the offset "+0000"
  std::string platform;        // the binary's target triple
};
const ClientBuild& client_build();

// The HelperClientInfo of this build with the share list.
protocol::HelperClientInfo make_helper_client_info(const ClientBuild& build,
                                                   protocol::DesktopClientShareInfo share_info);

// Builds and sends the client information with the share list given (kept for resending until
// answered); remembers what the list offers.
boost::asio::awaitable<base::Result<std::string, SendError>> send_client_info_with_share_info(
    Session& session, protocol::DesktopClientShareInfo share_info,
    const ClientBuild& build = client_build());

// Sends the client information with the share list built off the lock for the session of connect
// attempt `attempt`, while that session is joining or active. A failure while joining turns the
// status into HelperClientInfoFailed. Without that session: an error line and a failure.
boost::asio::awaitable<base::Result<std::string, SendError>> send_client_info(
    SessionStatus& status, std::uint64_t attempt, protocol::DesktopClientShareInfo share_info,
    const ClientBuild& build = client_build());

// Sends the 5-second share list, built off the lock for the session of connect attempt `attempt`:
// only while that session is active and wants it; remembers what it offers; not resent when
// unanswered.
boost::asio::awaitable<void> repeat_share_info(SessionStatus& status, std::uint64_t attempt,
                                               protocol::DesktopClientShareInfo share_info);

}  // namespace kestrano::client
