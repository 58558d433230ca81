// A value-or-error result for fallible functions, in the spirit of std::expected (which g++ 12
// lacks).
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrano::base {

// Wraps an error value so that Result<T, E> can be built from it even when T and E are one type.
template <class E>
struct Unexpected {
  // The error to store; the Result built from it moves it out of here.
  E error;
};

// The decayed type makes a reference or const argument yield a wrapper that holds its own value.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

namespace detail {
// Called when a Result is asked for the side it does not hold; never returns. `wanted_value` is
// true when the value was asked for.
[[noreturn]] void bad_result_access(bool wanted_value);
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit, so a function can `return value;`. Excluding Result itself leaves copies and moves
  // to the copy and move constructors.
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  // G only has to construct E: `return unexpected("bad");` into Result<int, std::string> builds
  // the string from the const char*.
  template <class G>
  Result(Unexpected<G> error) : data_(std::in_place_index<1>, std::move(error.error)) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    check(true);
    return std::get<0>(data_);
  }
  const T& value() const& {
    check(true);
    return std::get<0>(data_);
  }
  // Moves the value out; this Result keeps a moved-from T.
  T&& value() && {
    check(true);
    return std::get<0>(std::move(data_));
  }
  E& error() & {
    check(false);
    return std::get<1>(data_);
  }
  const E& error() const& {
    check(false);
    return std::get<1>(data_);
  }
  E&& error() && {
    check(false);
    return std::get<1>(std::move(data_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Never fails: a copy of the value, else the fallback converted to T.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Runs before every std::get, so a wrong access ends in bad_result_access instead of
  // std::bad_variant_access.
  void check(bool wanted_value) const {
    if (has_value() != wanted_value)
      detail::bad_result_access(wanted_value);
  }
  std::variant<T, E> data_;
};

// Success is an empty error, so a default-constructed Result is success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Unexpected<G> error) : error_(std::move(error.error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Only checks that no error is held.
  void value() const {
    if (!has_value())
      detail::bad_result_access(true);
  }
  E& error() & {
    check_error();
    return *error_;
  }
  const E& error() const& {
    check_error();
    return *error_;
  }
  E&& error() && {
    check_error();
    return std::move(*error_);
  }

 private:
  void check_error() const {
    if (has_value())
      detail::bad_result_access(false);
  }
  std::optional<E> error_;
};

}  // namespace kestrano::base
