// Back-pressure on the session command channel. The pump reads the next websocket message only
// while the messages it has handed to the session loop and that the loop has not finished with
// hold fewer bytes than the budget; each message carries a lease of its size, which the loop gives
// back by dropping the message. A server that sends faster than the loop handles is then held up
// by the transport's own flow control instead of filling the client's memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "base/deadlock.h"

namespace kestrano::legacy {

// Bytes of messages that the pump may have handed to the session loop before it stops reading.
inline constexpr std::size_t kCommandByteBudget = 8 * 1024 * 1024;

class CommandCredit {
 public:
  explicit CommandCredit(std::size_t budget = kCommandByteBudget) : budget_(budget) {}

  // Whether the pump may start another read.
  bool can_read() const;
  // Called with every release (from the session loop's thread); the pump wakes its reader with it.
  void set_on_release(std::function<void()> callback);

  // Bytes now held by the session loop, and the most it ever held.
  std::size_t pending() const;
  std::size_t high_water() const;
  std::size_t budget() const { return budget_; }

 private:
  friend class CreditLease;
  void acquire(std::size_t bytes);
  void release(std::size_t bytes);

  const std::size_t budget_;
  mutable base::Mutex mutex_;
  std::size_t pending_ = 0;
  std::size_t high_water_ = 0;
  std::function<void()> on_release_;
};

// The share of the budget that one message holds until it is dropped. Move-only.
class CreditLease {
 public:
  CreditLease() = default;
  CreditLease(std::shared_ptr<CommandCredit> credit, std::size_t bytes);
  CreditLease(CreditLease&& other) noexcept;
  CreditLease& operator=(CreditLease&& other) noexcept;
  CreditLease(const CreditLease&) = delete;
  CreditLease& operator=(const CreditLease&) = delete;
  ~CreditLease();

  void reset();

 private:
  std::shared_ptr<CommandCredit> credit_;
  std::size_t bytes_ = 0;
};

}  // namespace kestrano::legacy
