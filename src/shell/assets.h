// The embedded pages: an asset table of brotli streams keyed by the files' paths from the site root
// ("/failure.html"), looked up through a perfect hash and decompressed on every request, with the
// script hashes from which the pages' content-security policy is made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/perfect_hash.h"

namespace kestrano::shell {

enum class ScriptHashKind { Script, Style };

// "'sha256-" + base64 of the SHA-256 of a file's content + "'".
struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::Script;
  std::string_view text;
};

// The CSP source text of a content's SHA-256: "'sha256-...='".
std::string sha256_source(std::span<const std::uint8_t> content);

class AssetTable {
 public:
  using Stored = std::span<const std::uint8_t>;

  constexpr AssetTable() = default;
  constexpr AssetTable(std::uint64_t hash_key, std::span<const Displacement> displacements,
                       std::span<const PerfectHashEntry<Stored>> entries)
      : map_(hash_key, displacements, entries) {}

  // The decompressed content of the file, in a new buffer; nothing for a key that is not in the
  // table (keys compare byte for byte) or a stream that does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every key with its stored bytes, in stored order.
  std::span<const PerfectHashEntry<Stored>> entries() const { return map_.entries(); }
  std::size_t size() const { return map_.entries().size(); }
  const PerfectHashMap<Stored>& map() const { return map_; }

 private:
  PerfectHashMap<Stored> map_;
};

// Decompresses one brotli stream; nothing when it is not a complete, valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

// What the asset-table generator produces from a folder of built pages.
struct EmbeddedAssets {
  AssetTable table;
  // One entry per script file, in byte order of the file keys.
  std::span<const ScriptHash> script_hashes;
};

// The asset provider of the application context: the table, the script hashes of every page and
// a map of further hashes per page (empty in this program).
class AssetProvider {
 public:
  using PageHashes = std::span<const ScriptHash>;

  AssetProvider() = default;
  AssetProvider(const EmbeddedAssets& assets, PerfectHashMap<PageHashes> page_hashes = {})
      : table_(assets.table), hashes_(assets.script_hashes), page_hashes_(page_hashes) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const { return table_.get(key); }
  std::span<const PerfectHashEntry<AssetTable::Stored>> iterate() const { return table_.entries(); }
  // The global script hashes followed by the page's own entries.
  std::vector<ScriptHash> script_hashes(std::string_view page) const;
  const AssetTable& table() const { return table_; }

 private:
  AssetTable table_;
  std::span<const ScriptHash> hashes_;
  PerfectHashMap<PageHashes> page_hashes_;
};

// The content-security policy of a page of the program: nothing but the program's own origin, and
// scripts only from it or with one of the given hashes (the page's scripts and the injected ones).
std::string content_security_policy(std::span<const ScriptHash> hashes,
                                    std::span<const std::string> extra_script_sources = {});

// The MIME type served for a key, from its extension.
std::string_view mime_type_for(std::string_view key);

}  // namespace kestrano::shell
