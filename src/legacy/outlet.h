// The sending end of a queue to another thread or task, as the session loop sees it. The session
// loop's own code knows queues only through this interface; the session start plugs in the
// asynchronous runtime's channels (legacy/async_outlet.h), tests and the fuzz target plug in plain
// containers.
#pragma once

#include <memory>
#include <utility>

#include "base/result.h"

namespace kestrano::legacy {

template <class T>
class Outlet {
 public:
  virtual ~Outlet() = default;
  // Queues the value without waiting; fails, handing it back, only once the receiver is gone.
  virtual base::Result<void, T> send(T value) = 0;
};

// Several holders may share one queue's sending end (every channel sender shares the outgoing
// queue).
template <class T>
using SharedOutlet = std::shared_ptr<Outlet<T>>;

}  // namespace kestrano::legacy
