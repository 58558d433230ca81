#include "crash/reporter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#endif

#include "base/deadlock.h"
#include "base/fatal.h"
#include "base/stacktrace.h"
#include "crash/client.h"
#include "crash/scope.h"

namespace kestrano::crash {

namespace {

// Set once a fatal error has been reported, so that a fatal signal raised while the process ends
// (an abort of a second thread's terminate, say) does not report the same end a second time.
std::atomic<bool> g_reported{false};

using Clock = std::chrono::steady_clock;

// When a report that starts now has to be delivered: the shutdown time-out from now. Everything
// the report does (symbols, the event, the delivery) fits in it, so the process ends by then.
Clock::time_point report_deadline() {
  auto client = Hub::main().client();
  return Clock::now() +
         (client ? client->options().shutdown_timeout : std::chrono::milliseconds(0));
}

void report(const FatalError& error, Clock::time_point deadline) {
  auto client = Hub::main().client();
  if (!client)
    return;
  g_reported.store(true);
  const auto scope = Hub::main().scope();
  client->capture_event(fatal_event(error, *scope, client->options(), new_event_id()));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  client->flush(std::max(left, std::chrono::milliseconds(0)));
}

std::atomic<int> g_wait_ms{2000};

// The reporter thread's readiness (wait_for_reporter).
base::Mutex g_ready_mutex;
base::ConditionVariable g_ready_changed;
bool g_ready = false;

void set_ready() {
  {
    std::lock_guard lock(g_ready_mutex);
    g_ready = true;
  }
  g_ready_changed.notify_all();
}

#ifndef _WIN32
// --- fatal signals -----------------------------------------------------------------------------

// What a byte on the request pipe asks the reporter thread to report.
constexpr char kSignalRequest = 1;
constexpr char kJobRequest = 2;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalFrames = 128;

struct SignalRecord {
  int number = 0;
  int code = 0;
  std::uintptr_t address = 0;
  std::size_t frame_count = 0;
  std::uintptr_t frames[kSignalFrames + 1];
};

SignalRecord g_signal;  // written by the one handler that gets through
std::atomic<bool> g_signal_taken{false};
int g_request_pipe[2] = {-1, -1};  // handler -> reporter thread
int g_answer_pipe[2] = {-1, -1};   // reporter thread -> handler
pthread_t g_reporter_thread;
struct sigaction g_previous[NSIG];
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_name(int number) {
  switch (number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

// Only async-signal-safe operations: atomics, the unwinder into static storage, write, poll,
// sigaction, raise.
void on_signal(int number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const bool on_reporter = pthread_equal(pthread_self(), g_reporter_thread);
  if (!g_reported.load() && !on_reporter && !g_signal_taken.exchange(true)) {
    g_signal.number = number;
    g_signal.code = info ? info->si_code : 0;
    g_signal.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    g_signal.frame_count = base::capture_stack_into(g_signal.frames, kSignalFrames + 1, 1);
    if (write(g_request_pipe[1], &kSignalRequest, 1) == 1) {
      pollfd answer{g_answer_pipe[0], POLLIN, 0};
      while (poll(&answer, 1, g_wait_ms.load()) < 0 && errno == EINTR) {
      }
    }
  }
  sigaction(number, &g_previous[number], nullptr);
  errno = saved_errno;
  raise(number);
}

// A fatal error handed to the reporter thread by the fatal-error helper or the terminate handler:
// its call stack as raw addresses, the symbols still to be looked up.
struct Job {
  FatalError error;
  std::vector<std::uintptr_t> addresses;
  Clock::time_point deadline;
};
base::Mutex g_job_mutex;  // one hand-over at a time
Job g_job;
std::atomic<bool> g_job_ready{false};

void report_signal() {
  const auto deadline = report_deadline();
  FatalError error;
  error.type = signal_name(g_signal.number);
  error.mechanism = "signalhandler";
  char value[96];
  std::snprintf(value, sizeof value, "Fatal signal %s (%d) at 0x%llx", error.type.c_str(),
                g_signal.number, static_cast<unsigned long long>(g_signal.address));
  error.value = value;
  error.mechanism_meta = {
      {"signal", {{"number", g_signal.number}, {"code", g_signal.code}, {"name", error.type}}}};
  error.frames = base::resolve_stack(
      std::vector<std::uintptr_t>(g_signal.frames, g_signal.frames + g_signal.frame_count));
  report(error, deadline);
}

// The reporter thread: looks up symbols (its own symbol tables are loaded once, when it starts,
// so that a report does not pay for that) and sends the reports that the handlers hand to it.
void reporter_main() {
  base::resolve_stack(base::capture_stack());
  set_ready();
  for (;;) {
    char byte = 0;
    const ssize_t n = read(g_request_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1)
      return;
    if (byte == kSignalRequest) {
      report_signal();
    } else if (byte == kJobRequest && g_job_ready.exchange(false, std::memory_order_acquire)) {
      g_job.error.frames = base::resolve_stack(g_job.addresses);
      report(g_job.error, g_job.deadline);
    }
    const char done = 1;
    [[maybe_unused]] auto ignored = write(g_answer_pipe[1], &done, 1);
  }
}

bool g_reporter_running = false;
#endif

// Has the reporter thread look up the symbols and send the report, and waits for it until the
// deadline; without a reporter thread (always so on Windows, which has no fatal signals to
// report), does it on this one.
void report_on_reporter(FatalError error, std::vector<std::uintptr_t> addresses,
                        Clock::time_point deadline) {
  if (!Hub::main().client())
    return;
#ifdef _WIN32
  error.frames = base::resolve_stack(addresses);
  report(error, deadline);
#else
  if (!g_reporter_running || pthread_equal(pthread_self(), g_reporter_thread)) {
    error.frames = base::resolve_stack(addresses);
    report(error, deadline);
    return;
  }
  std::lock_guard lock(g_job_mutex);
  g_job = Job{std::move(error), std::move(addresses), deadline};
  g_job_ready.store(true, std::memory_order_release);
  if (write(g_request_pipe[1], &kJobRequest, 1) != 1)
    return;
  pollfd answer{g_answer_pipe[0], POLLIN, 0};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return;
    const int ready = poll(&answer, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      char done;
      [[maybe_unused]] auto ignored = read(g_answer_pipe[0], &done, 1);
      return;
    }
    if (ready == 0 || errno != EINTR)
      return;
  }
#endif
}

// --- the fatal path: the fatal-error helper and std::terminate ------------------------------

// The fatal path's hook: the one way both the fatal-error helper and an uncaught exception end
// the process (base installs the terminate handler), so each is reported once, before exit 101.
void on_fatal(const base::FatalCause& cause) {
  const auto deadline = report_deadline();
  FatalError error;
  if (cause.kind == base::FatalKind::Terminate) {
    error.type =
        cause.exception_type.empty() ? "std::terminate" : std::string(cause.exception_type);
    error.value =
        cause.exception_what.empty() ? std::string(cause.text) : std::string(cause.exception_what);
    error.mechanism = "terminate";
  } else {
    error.type = "fatal";
    error.value = std::string(cause.text);
    error.mechanism = "fatal";
  }
  report_on_reporter(std::move(error), base::capture_stack(1), deadline);
}

void install_hooks() {
  base::set_fatal_hook(&on_fatal);
  base::install_terminate_handler();
#ifdef _WIN32
  set_ready();
#else

  if (pipe2(g_request_pipe, O_CLOEXEC) != 0 || pipe2(g_answer_pipe, O_CLOEXEC) != 0)
    return;  // no signal reports; the other hooks report on their own threads
  std::thread reporter(reporter_main);
  g_reporter_thread = reporter.native_handle();
  g_reporter_running = true;
  reporter.detach();

  // The unwinder sets itself up on first use (which may allocate): do that here, not in a handler.
  std::uintptr_t warm[4];
  base::capture_stack_into(warm, 4);

  // The handler runs on an alternate stack where this thread's own has overflowed.
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals)
    sigaction(number, &action, &g_previous[number]);
#endif
}

}  // namespace

void init(std::string_view dsn, const EnvLookup& env) {
  auto options = make_client_options(dsn, env);
  if (!options)
    base::fatal(options.error());
  g_wait_ms.store(static_cast<int>(options->shutdown_timeout.count()));
  Hub::main().bind_client(std::make_shared<Client>(std::move(options).value()));
  static std::once_flag installed;
  std::call_once(installed, install_hooks);
}

void report_fatal(const FatalError& error) {
  report(error, report_deadline());
}

bool wait_for_reporter(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_ready_mutex);
  return g_ready_changed.wait_for(lock, timeout, [] { return g_ready; });
}

void shutdown() {
  if (auto client = Hub::main().client())
    client->close();
  Hub::main().bind_client(nullptr);
}

}  // namespace kestrano::crash
