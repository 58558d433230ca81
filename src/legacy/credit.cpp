/*
 * Counts the bytes of commands in flight against a budget under one mutex. A CreditLease adds its
 * bytes when it is created and gives them back when it is reset, overwritten by a move or
 * destroyed. Each release runs the stored callback, so that whoever waits on the budget can ask
 * can_read again.
 */
#include "legacy/credit.h"

#include <algorithm>
#include <utility>

namespace kestrano::legacy {

bool CommandCredit::can_read() const {
  std::lock_guard lock(mutex_);
  return pending_ < budget_;
}

void CommandCredit::set_on_release(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_release_ = std::move(callback);
}

std::size_t CommandCredit::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::size_t CommandCredit::high_water() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

void CommandCredit::acquire(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  pending_ += bytes;
  high_water_ = std::max(high_water_, pending_);
}

void CommandCredit::release(std::size_t bytes) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    // Clamped at zero: releasing 300 bytes while 200 are pending leaves 0 instead of wrapping
    // around.
    pending_ -= std::min(pending_, bytes);
    callback = on_release_;
  }
  // Outside the lock: the callback may ask can_read().
  if (callback)
    callback();
}

CreditLease::CreditLease(std::shared_ptr<CommandCredit> credit, std::size_t bytes)
    : credit_(std::move(credit)), bytes_(bytes) {
  if (credit_)
    credit_->acquire(bytes_);
}

// The source is left with no credit and zero bytes, so its destructor releases nothing, and the
// bytes are returned only once.
CreditLease::CreditLease(CreditLease&& other) noexcept
    : credit_(std::move(other.credit_)), bytes_(std::exchange(other.bytes_, 0)) {}

CreditLease& CreditLease::operator=(CreditLease&& other) noexcept {
  if (this != &other) {
    reset();
    credit_ = std::move(other.credit_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

CreditLease::~CreditLease() {
  reset();
}

void CreditLease::reset() {
  if (credit_)
    credit_->release(bytes_);
  credit_.reset();
  bytes_ = 0;
}

}  // namespace kestrano::legacy
