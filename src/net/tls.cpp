/*
 * Builds TLS client contexts, parses HTTP proxy URLs and opens verified TLS streams.
 * connect_guarded resolves the proxy or the target, connects, opens a CONNECT tunnel when a proxy
 * is given, sets the name or address the certificate must match and runs the handshake. It
 * registers each step with the caller's guard, so an abort cancels the resolver or closes the
 * socket. connect_tls runs it on a new strand under a guard of its own, while https_request calls
 * it under its own guard. The base64 and percent helpers turn a proxy URL's user info into a Basic
 * authorization value.
 */
#include "net/tls.h"

#include <charconv>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include "base/ascii.h"
#include "net/connect.h"
#include "net/guard.h"

namespace kestrano::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

#ifdef _WIN32
// Windows keeps its trust anchors in the system's ROOT certificate store, not in the files of
// OpenSSL's default verify paths: each certificate there is added to the context's store as well.
// A certificate OpenSSL cannot read is passed over (the store may hold forms it does not know).
void add_windows_root_store(asio::ssl::context& context) {
  // Without the ROOT store, the context keeps only OpenSSL's default verify paths.
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr)
    return;
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.native_handle());
  const CERT_CONTEXT* cert = nullptr;
  // Passing the previous certificate continues the enumeration, which releases that previous
  // context.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    // d2i_X509 advances der; on a parse failure it returns null and that certificate is passed
    // over.
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x509 != nullptr) {
      // The store takes its own reference, so the parsed certificate is freed right after.
      X509_STORE_add_cert(trusted, x509);
      X509_free(x509);
    }
  }
  // The store is closed once every certificate has been copied.
  CertCloseStore(store, 0);
}
#endif


constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes yields 4 characters; 5 bytes, for example, reserve (5 + 2) / 3 *
  // 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Full 3-byte groups are packed into 24 bits and split into four 6-bit indexes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    // Only a '%' followed by two hex digits is decoded, so "a%20b" becomes "a b"; a lone or
    // malformed '%' is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The host without the brackets of an IPv6 literal.
std::string bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  // make_address accepts both IPv4 and IPv6 text, and the brackets must already be removed.
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidRequest:
      return "invalid request";
    case ErrorKind::Resolve:
      return "name resolution failed";
    case ErrorKind::Connect:
      return "connection failed";
    case ErrorKind::Proxy:
      return "proxy failed";
    case ErrorKind::Tls:
      return "TLS handshake failed";
    case ErrorKind::Timeout:
      return "timed out";
    case ErrorKind::Cancelled:
      return "cancelled";
    case ErrorKind::Io:
      return "connection error";
    case ErrorKind::Protocol:
      return "malformed answer";
    case ErrorKind::BodyTooLarge:
      return "answer too large";
  }
  // Reached only for a value outside the listed enumerators.
  return "network error";
}

base::Result<std::shared_ptr<asio::ssl::context>, Error> make_tls_context(
    const TlsOptions& options) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are disabled, which leaves TLS 1.2 and later.
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1,
                       ec);
  // Each later step runs only when every earlier step succeeded, so the first failure is the one
  // reported.
  if (!ec)
    context->set_default_verify_paths(ec);
#ifdef _WIN32
  if (!ec)
    add_windows_root_store(*context);
#endif
  if (!ec)
    context->set_verify_mode(
        options.verify_certificates ? asio::ssl::verify_peer : asio::ssl::verify_none, ec);
  if (ec)
    return base::unexpected(Error{ErrorKind::Tls, "Could not set up TLS: " + ec.message()});
  return context;
}

base::Result<ProxyConfig, std::string> parse_proxy_url(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (!base::ascii_istarts_with(text, kScheme))
    return base::unexpected(std::string("proxy URL must start with http://"));
  std::string_view rest = text.substr(kScheme.size());
  // Everything from the first '/' on is dropped, so only the user info, host and port are parsed.
  rest = rest.substr(0, rest.find('/'));
  ProxyConfig proxy;
  // The last '@' ends the user info, which is percent-decoded and base64-encoded into a Basic
  // credential.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    proxy.authorization = "Basic " + base64(percent_decoded(rest.substr(0, at)));
    rest = rest.substr(at + 1);
  }
  std::string_view port_text;
  // A bracketed IPv6 host, as in "[::1]:3128", is stored without brackets, and its port follows
  // the ']'.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      return base::unexpected(std::string("proxy URL has an unclosed IPv6 address"));
    proxy.host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':')
        return base::unexpected(std::string("proxy URL has text after its host"));
      port_text = rest.substr(close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    proxy.host = std::string(rest.substr(0, colon));
    port_text = rest.substr(colon + 1);
  } else {
    proxy.host = std::string(rest);
  }
  if (proxy.host.empty())
    return base::unexpected(std::string("proxy URL has no host"));
  // Port 80 is used when none is given or when the text after the colon is empty.
  proxy.port = 80;
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port must be all digits and lie in 1 through 65535.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
        port > 65535)
      return base::unexpected(std::string("proxy URL has an invalid port"));
    proxy.port = static_cast<std::uint16_t>(port);
  }
  return proxy;
}

namespace detail {

asio::awaitable<base::Result<GuardedStream, Error>> connect_guarded(
    OperationGuard::Strand strand, std::shared_ptr<OperationGuard> guard,
    std::shared_ptr<asio::ssl::context> context, std::string host, std::uint16_t port,
    std::optional<ProxyConfig> proxy) {
  // Brackets are removed so the same host string serves SNI, the IP check and the CONNECT
  // authority.
  host = bare_host(host);
  // With a proxy, the TCP connection goes to the proxy, and the target is reached only through the
  // tunnel.
  const std::string dial_host = proxy ? bare_host(proxy->host) : host;
  const std::uint16_t dial_port = proxy ? proxy->port : port;

  tcp::resolver resolver(strand);
  // The registration lives until the coroutine returns and is destroyed before the resolver it
  // refers to.
  auto cancel_resolve = guard->on_abort([&resolver] { resolver.cancel(); });
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(dial_host, std::to_string(dial_port), kTuple);
  if (resolve_ec)
    co_return base::unexpected(
        step_error(*guard, ErrorKind::Resolve,
                   "Could not resolve " + dial_host + ": " + resolve_ec.message()));

  auto stream = std::make_unique<TlsStream>(strand, *context);
  TlsStream* raw = stream.get();
  // Declared after the stream, this registration is dropped first, so an abort cannot close a
  // destroyed socket.
  auto close_stream = guard->on_abort([raw] { beast::get_lowest_layer(*raw).close(); });
  // An abort that came during resolving has already run the close action at registration, so the
  // connect is not started.
  if (guard->reason())
    co_return base::unexpected(step_error(*guard, ErrorKind::Connect, ""));

  auto [connect_ec, endpoint] =
      co_await beast::get_lowest_layer(*stream).async_connect(endpoints, kTuple);
  if (connect_ec)
    co_return base::unexpected(step_error(*guard, ErrorKind::Connect,
                                          "Could not connect to " + dial_host + ":" +
                                              std::to_string(dial_port) + ": " +
                                              connect_ec.message()));

  if (proxy) {
    // An IPv6 target is bracketed again for the CONNECT authority, as in "[::1]:443".
    const std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                  ":" + std::to_string(port);
    http::request<http::empty_body> connect{http::verb::connect, authority, 11};
    connect.set(http::field::host, authority);
    if (!proxy->authorization.empty())
      connect.set(http::field::proxy_authorization, proxy->authorization);
    auto [write_ec, written] =
        co_await http::async_write(beast::get_lowest_layer(*stream), connect, kTuple);
    (void)written;
    if (write_ec)
      co_return base::unexpected(
          step_error(*guard, ErrorKind::Proxy, "Proxy tunnel failed: " + write_ec.message()));
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    // Without skip, a Content-Length on the proxy's answer would make the parser wait for a body.
    parser.skip(true);  // an answer to CONNECT has no body, whatever its headers say
    auto [read_ec, read] =
        co_await http::async_read_header(beast::get_lowest_layer(*stream), buffer, parser, kTuple);
    (void)read;
    if (read_ec)
      co_return base::unexpected(
          step_error(*guard, ErrorKind::Proxy, "Proxy tunnel failed: " + read_ec.message()));
    // Bytes read past the proxy's head would be lost with this buffer, since the handshake reads
    // from the socket itself; so does anything other than a 2xx answer.
    if (parser.get().result_int() / 100 != 2 || buffer.size() != 0)
      co_return base::unexpected(
          Error{ErrorKind::Proxy,
                "Proxy refused the tunnel: status " + std::to_string(parser.get().result_int())});
  }

  SSL* ssl = stream->native_handle();
  // The verify mode is read from the context, so a caller's context with verification off also
  // skips the name and address checks.
  const bool verify = (SSL_CTX_get_verify_mode(context->native_handle()) & SSL_VERIFY_PEER) != 0;
  // An address target is checked against the certificate's IP entries and not sent as SNI, which
  // carries only host names.
  if (is_ip_literal(host)) {
    if (verify && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
      co_return base::unexpected(Error{ErrorKind::Tls, "Could not check the address " + host});
  } else {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
      co_return base::unexpected(Error{ErrorKind::Tls, "Could not send the name " + host});
    if (verify) {
      // Partial wildcards such as "a*.example" are refused, while a whole leftmost label "*" still
      // matches.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl, host.c_str()) != 1)
        co_return base::unexpected(Error{ErrorKind::Tls, "Could not check the name " + host});
    }
  }
  auto [handshake_ec] = co_await stream->async_handshake(asio::ssl::stream_base::client, kTuple);
  if (handshake_ec) {
    std::string message = "TLS handshake with " + host + " failed: " + handshake_ec.message();
    // The verification result gives the certificate's reason when the handshake failed because of
    // the chain or the name.
    const long verify_result = SSL_get_verify_result(ssl);
    if (verify && verify_result != X509_V_OK)
      message += std::string(" (") + X509_verify_cert_error_string(verify_result) + ")";
    co_return base::unexpected(step_error(*guard, ErrorKind::Tls, std::move(message)));
  }
  // The close registration goes along with the stream, so later steps of the caller stay abortable
  // under the same guard.
  co_return GuardedStream{std::move(stream), std::move(close_stream)};
}

namespace {

// The connection under its deadline and token, on the strand. (co_spawn needs a
// default-constructible result, hence the optional; the parameters live in the coroutine's frame.)
asio::awaitable<std::optional<base::Result<std::unique_ptr<TlsStream>, Error>>> guarded_connect(
    OperationGuard::Strand strand, std::shared_ptr<asio::ssl::context> context, std::string host,
    std::uint16_t port, ConnectOptions options) {
  // The guard belongs to this connection alone; its deadline comes from the caller's options.
  auto guard = OperationGuard::start(strand, options.deadline, options.cancel);
  auto result = co_await connect_guarded(strand, guard, std::move(context), std::move(host), port,
                                         std::move(options.proxy));
  // finish clears the close action before the stream is handed out, so a late deadline cannot
  // close a stream the caller now owns.
  guard->finish();
  if (!result)
    co_return base::unexpected(std::move(result).error());
  // Only the stream is returned, and the emptied close registration is dropped with the result.
  co_return std::move(result->stream);
}

}  // namespace
}  // namespace detail

asio::awaitable<base::Result<std::unique_ptr<TlsStream>, Error>> connect_tls(
    asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> context, std::string host,
    std::uint16_t port, ConnectOptions options) {
  // Each call gets its own strand, on which the connection steps and the guard's handlers run one
  // at a time.
  auto strand = asio::make_strand(executor);
  auto result =
      co_await asio::co_spawn(strand,
                              detail::guarded_connect(strand, std::move(context), std::move(host),
                                                      port, std::move(options)),
                              asio::use_awaitable);
  // Every co_return of guarded_connect fills the optional, so dereferencing it here is valid.
  co_return std::move(*result);
}

}  // namespace kestrano::net
