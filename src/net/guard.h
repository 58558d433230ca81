// The deadline and the cancellation of one network operation. Both end the operation the same way:
// on the operation's strand, the guard records why and runs the abort actions (closing the socket,
// cancelling the resolver), so that the pending asynchronous step completes with an error that the
// caller then reports as the guard's reason. Everything but the token's callback runs on the strand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/any_io_executor.hpp>

#include "async/cancellation.h"
#include "net/tls.h"

namespace kestrano::net::detail {

class OperationGuard : public std::enable_shared_from_this<OperationGuard> {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  static std::shared_ptr<OperationGuard> start(Strand strand,
                                               std::chrono::steady_clock::time_point deadline,
                                               const std::optional<async::CancellationToken>& token);

  // Runs `action` when the operation is aborted (at once when it already is), unless the returned
  // registration was dropped before. Strand only; the registration must be dropped on the strand.
  class Action {
   public:
    Action() = default;
    Action(Action&& other) noexcept
        : guard_(std::move(other.guard_)), id_(std::exchange(other.id_, 0)) {}
    Action& operator=(Action&&) = delete;
    ~Action();

   private:
    friend class OperationGuard;
    Action(std::weak_ptr<OperationGuard> guard, std::uint64_t id)
        : guard_(std::move(guard)), id_(id) {}
    std::weak_ptr<OperationGuard> guard_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Action on_abort(std::function<void()> action);
  // Stops watching; later deadlines and cancellations do nothing. Strand only.
  void finish();
  // Why the operation was aborted, if it was. Strand only.
  std::optional<ErrorKind> reason() const { return reason_; }

  explicit OperationGuard(Strand strand) : strand_(strand), timer_(strand) {}

 private:
  void abort(ErrorKind why);

  Strand strand_;
  boost::asio::steady_timer timer_;
  async::CancellationToken::Registration registration_;
  std::map<std::uint64_t, std::function<void()>> actions_;
  std::uint64_t next_action_ = 1;
  std::optional<ErrorKind> reason_;
  bool finished_ = false;
};

// The error for a failed step: the guard's reason when it aborted the step, else `kind` with the
// step's own message.
Error step_error(const OperationGuard& guard, ErrorKind kind, std::string message);

}  // namespace kestrano::net::detail
