// The process's crash reporter: set up once, first of all, it binds a client to the process-wide
// hub and reports the fatal errors of the process (the fatal-error helper, std::terminate, fatal
// signals or unhandled exceptions) with the scope's tags, a call stack and the release. A report
// waits at most the shutdown time-out (2 seconds) for its delivery; one that cannot be sent by then
// is dropped and the process ends all the same.
//
// Fatal errors and uncaught exceptions take the one fatal path of base (log line, this reporter as
// its hook, exit code 101): set-up installs the hook and base's terminate handler.
//
// Where the work happens: the fatal-error helper and the terminate handler take the failing
// thread's return addresses there and hand them to the reporter thread, started at set-up, which
// has loaded its symbol tables once beforehand, looks the frames up and sends the report; the
// failing thread waits for it until the deadline.
//
// Fatal signals (Linux): the handler does only what is safe in a signal handler. It takes the
// faulting thread's return addresses into static storage with the unwinder (warmed up beforehand),
// writes one byte into a pipe, and waits for the answer with poll() bounded by the shutdown
// time-out; then it puts back the previous action and raises the signal again.
//
// Unhandled exceptions (Windows: an access violation, a stack overflow, any system exception of
// error severity that no frame handles): the process's top-level exception filter copies the
// exception and its context into static storage, sets an event and waits for the answer, bounded
// by the shutdown time-out, with neither the heap nor a lock; the reporter thread walks the
// faulting thread's stack from that context (the faulting thread waits below those frames). Once
// the report is taken the process ends with the exception's code; exceptions that are not crashes
// (C++ exceptions on their way to std::terminate, warnings, debugger notices) go on to the filter
// that was there before. Every thread keeps room at the end of its stack (SetThreadStackGuarantee,
// set as each thread starts) so that the filter runs after a stack overflow.
//
// Each kind of request (a fault, a fatal error) has its own answer, so that a fault and a fatal
// error of two threads that are reported at the same time each wait for their own report; and a
// requester whose report is done waits (bounded by the same time-out) until no other report is
// under way before the process ends.
//
// In both cases the reporter thread, blocked on the pipe or the event, does everything that needs
// memory, locks and the network: symbols, the event, the delivery. Should that thread stall on a
// lock that the crashed thread held (the allocator's or the loader's, say), the handler's bounded
// wait still ends the process.
#pragma once

#include <chrono>
#include <string_view>

#include "crash/envelope.h"
#include "crash/options.h"

namespace kestrano::crash {

// Sets up crash reporting with the options for `dsn` and the environment, and installs the hooks.
// A `dsn` that does not parse stops the process with "invalid value for DSN". Called again, it
// replaces the client (the hooks stay).
void init(std::string_view dsn = configured_dsn(), const EnvLookup& env = process_env);

// Reports a fatal error of the calling thread and waits until it is delivered, at most the
// shutdown time-out. Nothing when crash reporting is not active.
void report_fatal(const FatalError& error);

// Waits until the reporter thread has loaded its symbol tables, which it does once, right after
// set-up (about half a second for a large program); a fatal error before then waits for it within
// its deadline. True when ready. For tests that end a process at once, and for diagnostics.
bool wait_for_reporter(std::chrono::milliseconds timeout);

// Sends nothing more: closes the client (waiting up to the shutdown time-out for what is on its
// way) and unbinds it. The program never calls it; the hooks stay and find no client.
void shutdown();

}  // namespace kestrano::crash
