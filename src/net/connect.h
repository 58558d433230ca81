// The connection steps shared by connect_tls and https_request, under a guard that the caller owns.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/guard.h"
#include "net/tls.h"

namespace kestrano::net::detail {

// A connected stream with the guard's action that closes it on an abort. Dropping `close` first
// (as the declaration order does) ends the guard's hold on the stream before the stream goes.
struct GuardedStream {
  std::unique_ptr<TlsStream> stream;
  OperationGuard::Action close;
};

boost::asio::awaitable<base::Result<GuardedStream, Error>> connect_guarded(
    OperationGuard::Strand strand, std::shared_ptr<OperationGuard> guard,
    std::shared_ptr<boost::asio::ssl::context> context, std::string host, std::uint16_t port,
    std::optional<ProxyConfig> proxy);

}  // namespace kestrano::net::detail
