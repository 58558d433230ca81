// Scopes and the process-wide hub. A scope's parts (tags, breadcrumbs) are shared, reference-
// counted values: a copy of a scope only takes references, and a change copies the one part it
// touches when that part is still shared (copy on write). The hub holds the current scope and the
// bound client; an update copies the scope, changes the copy and puts it in place.
//
// There is one hub for the whole process. Tags that any thread sets (the build and session tags of
// the start-up, the room and track tags of the session client on whichever runtime worker runs the
// update) are seen by every later update and by every report, whatever thread takes it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/deadlock.h"

namespace kestrano::crash {

class Client;

using TagMap = std::map<std::string, std::string, std::less<>>;

// One breadcrumb as the service takes it: "timestamp" (seconds since the epoch), and where given
// "type", "category", "message", "level" and "data".
using Breadcrumb = nlohmann::json;

class Scope {
 public:
  Scope();

  const TagMap& tags() const { return *tags_; }
  void set_tag(std::string key, std::string value);
  // A scope without the key keeps its tags.
  void remove_tag(std::string_view key);

  // Oldest first; at most `max` are kept, the oldest dropped first.
  const std::vector<Breadcrumb>& breadcrumbs() const { return *breadcrumbs_; }
  void add_breadcrumb(Breadcrumb breadcrumb, std::size_t max);

  // Whether the two scopes share their tag map (for tests of the copy-on-write rule).
  bool shares_tags_with(const Scope& other) const { return tags_ == other.tags_; }

 private:
  std::shared_ptr<const TagMap> tags_;
  std::shared_ptr<const std::vector<Breadcrumb>> breadcrumbs_;
};

class Hub {
 public:
  // The process-wide hub.
  static Hub& main();

  Hub();

  // The bound client when it is enabled, else null.
  std::shared_ptr<Client> client() const;
  void bind_client(std::shared_ptr<Client> client);

  // A snapshot of the current scope.
  std::shared_ptr<const Scope> scope() const;

  // Applies `change` to a copy of the current scope and puts the copy in place; skipped (and the
  // change never called) when no enabled client is bound. Concurrent updates never lose one
  // another: an update whose scope was replaced meanwhile is applied again to the new one.
  void configure_scope(const std::function<void(Scope&)>& change);

 private:
  mutable base::Mutex mutex_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<const Scope> scope_;
};

}  // namespace kestrano::crash
