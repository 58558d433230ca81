// Plain stand-ins for the queues of the session loop and scriptable channel handlers, for the tests
// of the plain part. The real queues are the asynchronous runtime's channels; these record what
// was sent so that a test can read it back in order.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "legacy/session_loop.h"
#include "legacy/wire.h"

namespace kestrano::legacy::testing {

template <class T>
class RecordingOutlet : public Outlet<T> {
 public:
  base::Result<void, T> send(T value) override {
    std::lock_guard lock(mutex_);
    if (closed_)
      return base::unexpected(std::move(value));
    values_.push_back(std::move(value));
    return {};
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::vector<T> take() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(values_.begin()),
                       std::make_move_iterator(values_.end()));
    values_.clear();
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::deque<T> values_;
};

// Forwards to a recording outlet that the test keeps (the state owns its sender uniquely).
template <class T>
class ForwardingOutlet : public Outlet<T> {
 public:
  explicit ForwardingOutlet(std::shared_ptr<RecordingOutlet<T>> target) : target_(std::move(target)) {}
  base::Result<void, T> send(T value) override { return target_->send(std::move(value)); }

 private:
  std::shared_ptr<RecordingOutlet<T>> target_;
};

// The messages of an outgoing queue as text ("(ok ctl)"), checking that each is binary.
inline std::vector<std::string> texts(std::vector<WsMessage> messages) {
  std::vector<std::string> out;
  for (auto& m : messages)
    out.emplace_back(m.kind == WsMessage::Kind::Binary ? std::string(m.view())
                                                        : "TEXT:" + std::string(m.view()));
  return out;
}

// A channel handler whose answers the test sets. It stands in for the ctl, draw and thumbnail
// handlers, which the session loop takes as plug-ins and which are built apart from it; the tests
// here are about the loop, the dispatch and the scheduler around them.
class ScriptedChannel : public UpdatingChannel {
 public:
  struct Script {
    // Data messages: the words of the message after the channel word; an error text refuses it.
    std::function<base::Result<void, std::string>(std::vector<std::string> words)> on_data;
    // Updates.
    std::function<ProducedUpdate()> produce;
    std::vector<std::vector<std::string>> data_seen;
    // Written by the session loop's thread, read by the test's.
    std::atomic<int> produce_calls = 0;
  };
  explicit ScriptedChannel(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  base::Result<void, std::string> handle_data(SessionContext&, sexpr::SexprParser& rest) override {
    std::vector<std::string> words;
    for (;;) {
      auto word = rest.next_text();
      if (!word)
        return base::unexpected(word.error().to_string());
      if (!word->has_value())
        break;
      words.push_back(std::move(**word).str());
    }
    script_->data_seen.push_back(words);
    if (script_->on_data)
      return script_->on_data(std::move(words));
    return {};
  }
  ProducedUpdate produce_update(SessionContext&) override {
    ++script_->produce_calls;
    if (script_->produce)
      return script_->produce();
    return ProducedUpdate::nothing();
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace kestrano::legacy::testing
