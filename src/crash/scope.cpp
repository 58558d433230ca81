/*
 * Keeps each scope as shared parts that are never changed in place: a change builds a new map or
 * vector and swaps the pointer, so a snapshot from Hub::scope never changes under its holder. The
 * hub guards the scope and the client with one mutex.
 */
#include "crash/scope.h"

#include "crash/client.h"

namespace kestrano::crash {

Scope::Scope()
    : tags_(std::make_shared<const TagMap>()),
      breadcrumbs_(std::make_shared<const std::vector<Breadcrumb>>()) {}

void Scope::set_tag(std::string key, std::string value) {
  auto tags = std::make_shared<TagMap>(*tags_);
  (*tags)[std::move(key)] = std::move(value);
  tags_ = std::move(tags);
}

// Returns before copying when the key is absent, so the scope keeps sharing its tag map.
void Scope::remove_tag(std::string_view key) {
  auto it = tags_->find(key);
  if (it == tags_->end())
    return;
  auto tags = std::make_shared<TagMap>(*tags_);
  tags->erase(std::string(key));
  tags_ = std::move(tags);
}

void Scope::add_breadcrumb(Breadcrumb breadcrumb, std::size_t max) {
  if (max == 0)
    return;
  auto breadcrumbs = std::make_shared<std::vector<Breadcrumb>>();
  const auto& old = *breadcrumbs_;
  // Keeps at most max - 1 old entries to leave room for the new one; with max 3 and five old ones,
  // the last two stay.
  const std::size_t keep = std::min(old.size(), max - 1);
  breadcrumbs->reserve(keep + 1);
  breadcrumbs->insert(breadcrumbs->end(), old.end() - static_cast<std::ptrdiff_t>(keep), old.end());
  breadcrumbs->push_back(std::move(breadcrumb));
  breadcrumbs_ = std::move(breadcrumbs);
}

Hub& Hub::main() {
  static Hub* hub = new Hub();  // never destroyed: reports can be taken until the process ends
  return *hub;
}

Hub::Hub() : scope_(std::make_shared<const Scope>()) {}

std::shared_ptr<Client> Hub::client() const {
  std::lock_guard lock(mutex_);
  return client_ && client_->is_enabled() ? client_ : nullptr;
}

void Hub::bind_client(std::shared_ptr<Client> client) {
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
}

std::shared_ptr<const Scope> Hub::scope() const {
  std::lock_guard lock(mutex_);
  return scope_;
}

void Hub::configure_scope(const std::function<void(Scope&)>& change) {
  for (;;) {
    std::shared_ptr<const Scope> current;
    {
      std::lock_guard lock(mutex_);
      if (!client_ || !client_->is_enabled())
        return;
      current = scope_;
    }
    auto next = std::make_shared<Scope>(*current);
    change(*next);
    std::lock_guard lock(mutex_);
    // Installs only if no other update replaced the scope since the snapshot; otherwise the loop
    // applies the change again.
    if (scope_ == current) {
      scope_ = std::move(next);
      return;
    }
  }
}

}  // namespace kestrano::crash
