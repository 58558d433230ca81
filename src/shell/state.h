// A store of values keyed by their type: the shell's managed state, and the state stores of the
// application context's scope-state caches. The first value stored for a type stays; values live
// as long as the store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "base/deadlock.h"

namespace kestrano::shell {

// The readable (demangled) name of a type: "kestrano::async::AsyncMutex<kestrano::app::AppState>".
std::string type_name(const std::type_info& type);

class StateStore {
 public:
  // Stores the value unless one of its type is stored already; true when it was stored.
  template <class T>
  bool set(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted)
      it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }
  // Stores a value owned elsewhere as well (for types that cannot move, such as a mutex).
  template <class T>
  bool set_shared(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted)
      it->second = std::move(value);
    return inserted;
  }
  // The stored value of that type, or null.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  void* find(const std::type_info& type) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(type));
    return it == values_.end() ? nullptr : it->second.get();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  mutable base::Mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kestrano::shell
