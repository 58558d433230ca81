/*
 * Serves the program's embedded files and builds the security header for its pages. Each file is
 * stored as a brotli stream and decompressed into a new buffer on every lookup, so nothing
 * decompressed is kept between requests. The provider combines the global script hashes with any
 * hashes for one page, and `content_security_policy` turns that list into the header text.
 * `sha256_source` makes the text of one hash, and `mime_type_for` picks the served type from the
 * key's suffix.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace kestrano::shell {

std::string sha256_source(std::span<const std::uint8_t> content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(content.data(), content.size(), digest);
  // The buffer holds 4 * ceil(32 / 3) + 1 = 45 bytes: the 44 base64 characters of the 32-byte
  // digest plus the terminating NUL that EVP_EncodeBlock writes. The returned length leaves out
  // the NUL.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), length) + "'";
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  // The stored size is only a starting capacity; the output grows past it as chunks arrive.
  out.reserve(stored.size());
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass decodes into a 4096-byte chunk and appends whatever was produced. The loop ends on
  // SUCCESS, ERROR or NEEDS_MORE_INPUT, and NEEDS_MORE_INPUT means a truncated stream.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[4096];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // The decoder is released before this check, so every failing path also frees it. A nonzero
  // `available_in` means bytes follow a complete stream, and those are rejected too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const Stored* stored = map_.find(key);
  if (!stored)
    return std::nullopt;
  return brotli_decompress(*stored);
}

std::vector<ScriptHash> AssetProvider::script_hashes(std::string_view page) const {
  // The global hashes come first. A page with no entry in the map gets only those.
  std::vector<ScriptHash> all(hashes_.begin(), hashes_.end());
  if (const PageHashes* own = page_hashes_.find(page))
    all.insert(all.end(), own->begin(), own->end());
  return all;
}

std::string content_security_policy(std::span<const ScriptHash> hashes,
                                    std::span<const std::string> extra_script_sources) {
  std::string script_src = "script-src 'self'";
  std::string style_src = "style-src 'self'";
  for (const ScriptHash& hash : hashes)
    (hash.kind == ScriptHashKind::Script ? script_src : style_src).append(" ").append(hash.text);
  // The extra sources extend only `script-src`, after the hashes.
  for (const std::string& source : extra_script_sources)
    script_src.append(" ").append(source);
  return "default-src 'none'; " + script_src + "; " + style_src +
         "; img-src 'self' data:; font-src 'self'; connect-src 'self'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'; object-src 'none'";
}

std::string_view mime_type_for(std::string_view key) {
  auto ends_with = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  // Suffixes compare case-sensitively, so "/INDEX.HTML" is served as application/octet-stream.
  // ".mjs" needs its own test because its last three characters are "mjs", not ".js".
  if (ends_with(".html") || ends_with(".htm"))
    return "text/html";
  if (ends_with(".js") || ends_with(".mjs"))
    return "text/javascript";
  if (ends_with(".css"))
    return "text/css";
  if (ends_with(".json"))
    return "application/json";
  if (ends_with(".svg"))
    return "image/svg+xml";
  if (ends_with(".png"))
    return "image/png";
  if (ends_with(".ico"))
    return "image/x-icon";
  if (ends_with(".woff2"))
    return "font/woff2";
  return "application/octet-stream";
}

}  // namespace kestrano::shell
