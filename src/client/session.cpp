/*
 * Supplies the process-wide real clock, the printable name of each session status, and the session
 * owned by a joining or active status. system_clock hands every caller one shared SystemClock, and
 * Session falls back to it when it is given no clock. status_name and session_of only read the
 * status variant; they never change which alternative it holds.
 */
#include "client/session.h"

namespace kestrano::client {

namespace {

// Forwards each call to the standard steady and system clocks; system_clock below creates the only
// instance.
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
};

// Merges the lambdas given to it into one callable, so std::visit picks the lambda by the
// alternative's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded be built from a list of lambdas without naming their types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // A function-local static is initialised once, on the first call, and C++ makes that
  // initialisation thread-safe; every later call returns the same shared instance.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::string_view status_name(const SessionStatus& status) {
  // Every alternative of SessionStatus needs a matching lambda here, or std::visit does not
  // compile, so a new status must also get a name.
  return std::visit(
      Overloaded{
          [](const status::NoStartLinkGiven&) { return std::string_view("NoStartLinkGiven"); },
          [](const status::RoomCredentialsFailed&) {
            return std::string_view("RoomCredentialsFailed");
          },
          [](const status::SessionFeaturesFailed&) {
            return std::string_view("SessionFeaturesFailed");
          },
          [](const status::OsdEngineFailed&) { return std::string_view("OsdEngineFailed"); },
          [](const status::MediaServerConnectFailed&) {
            return std::string_view("MediaServerConnectFailed");
          },
          [](const status::ConsultantNotFound&) { return std::string_view("ConsultantNotFound"); },
          [](const status::HelperClientInfoFailed&) {
            return std::string_view("HelperClientInfoFailed");
          },
          [](const status::RejectedByConsultant&) {
            return std::string_view("RejectedByConsultant");
          },
          [](const status::Ended&) { return std::string_view("Ended"); },
          [](const status::JoiningSession&) { return std::string_view("JoiningSession"); },
          [](const status::ActiveSession&) { return std::string_view("ActiveSession"); },
      },
      status);
}

// Only JoiningSession and ActiveSession own a Session; the raw pointer stays owned by their
// unique_ptr and is valid only until the status is reassigned.
Session* session_of(SessionStatus& status) {
  if (auto* joining = std::get_if<status::JoiningSession>(&status))
    return joining->session.get();
  if (auto* active = std::get_if<status::ActiveSession>(&status))
    return active->session.get();
  return nullptr;
}

const Session* session_of(const SessionStatus& status) {
  // Reuses the non-const overload; the pointer is handed back as const, and the lookup itself does
  // not modify the status.
  return session_of(const_cast<SessionStatus&>(status));
}

}  // namespace kestrano::client
