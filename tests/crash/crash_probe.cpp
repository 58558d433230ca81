// A process that sets up crash reporting with the endpoint given on its command line and then ends
// the way it is told, for the tests that watch what reaches the receiver.
//   crash_probe <mode> <dsn>   mode: fatal, terminate, write-fault, two-faults, tags-from-worker;
//                              stack-overflow, null-call, first-instruction, smashed-frame
//                              (Windows); fatal-during-fault (Linux)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "base/fatal.h"
#include "crash/reporter.h"
#include "crash/tags.h"

namespace {

[[gnu::noinline]] void probe_fatal() {
  kestrano::base::fatal("Bug: the probe ends on purpose");
}

[[gnu::noinline]] void probe_throw() {
  throw std::runtime_error("the probe throws on purpose");
}

// A page without write access: a write to it is a real fault (an access violation on Windows),
// which the sanitizers leave alone.
volatile int* read_only_page() {
#ifdef _WIN32
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  if (!page)
    std::abort();
#else
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED)
    std::abort();
#endif
  return static_cast<volatile int*>(page);
}

[[gnu::noinline]] void probe_write_fault() {
  *read_only_page() = 1;
}

// Two threads fault at the same moment: the second one's crash comes while the first one's is
// being reported.
[[gnu::noinline]] void probe_fault_together(volatile int* page, std::atomic<int>* ready) {
  ready->fetch_add(1);
  while (ready->load() < 2) {
  }
  *page = 1;
}

#ifdef _WIN32
// A call through a null function pointer: the fault is at address 0, and the caller's return
// address is on top of the stack.
[[gnu::noinline]] void probe_null_call() {
  void (*volatile function)() = nullptr;
  function();
}

// A function whose very first instruction faults (as the first push of a function does when the
// stack has overflowed): the store to `at`.
[[gnu::naked, gnu::noinline]] void probe_first_instruction(volatile int*) {
  asm("movl $1, (%rcx)\n\tret");
}

// A frame whose frame register holds what a smashed stack would have restored into it: the
// function (which keeps rbp as its frame register, as every function of this build does) faults
// with rbp pointing outside every mapping, so that an unwinder would read from there.
[[gnu::noinline]] void probe_smashed_frame() {
  volatile char* room = static_cast<volatile char*>(__builtin_alloca(64));
  room[0] = 1;
  asm volatile("movq $0x10, %%rbp\n\tmovl $1, (%%rbp)" ::: "memory");
}

// A crash handler of the kind some runtimes install: a vectored handler that hands an access
// violation of the main thread to the unhandled-exception filter at once, before the system walks
// the frames (which it could not do through the smashed one), and ends the process when the
// filter says so.
DWORD g_main_thread = 0;
LONG CALLBACK probe_vectored_handler(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      GetCurrentThreadId() != g_main_thread)
    return EXCEPTION_CONTINUE_SEARCH;
  if (UnhandledExceptionFilter(info) == EXCEPTION_EXECUTE_HANDLER)
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

volatile long g_stop_at = -1;  // never reached: the stack ends first

// Calls itself until the thread's stack overflows.
[[gnu::noinline]] long probe_recurse(long depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  if (depth == g_stop_at)
    return frame[0];
  return probe_recurse(depth + 1) + frame[0];
}
#endif

#ifndef _WIN32
// Whether the thread waits in poll(), as a fault handler does for its report to be taken.
bool waits_in_poll(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(thread));
  std::FILE* file = std::fopen(path, "r");
  if (!file)
    return false;
  long number = -1;
  const bool read = std::fscanf(file, "%ld", &number) == 1;
  std::fclose(file);
  return read && number == SYS_poll;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_probe <mode> <dsn>\n");
    return 2;
  }
  const std::string mode = argv[1];
  kestrano::crash::init(argv[2]);
  // Like a process that has run for a while: the reporter has its symbols loaded.
  if (!kestrano::crash::wait_for_reporter(std::chrono::minutes(1)))
    return 4;
  kestrano::crash::tag_build_info("abc1234", "Thu, 01 Jan 2026 12:00:00 +0000");
  kestrano::crash::tag_session("123456789");
  if (mode == "fatal") {
    probe_fatal();
  } else if (mode == "terminate") {
    probe_throw();
  } else if (mode == "write-fault") {
    probe_write_fault();
  } else if (mode == "two-faults") {
    volatile int* page = read_only_page();
    std::atomic<int> ready{0};
    std::thread other(probe_fault_together, page, &ready);
    probe_fault_together(page, &ready);
    other.join();
#ifdef _WIN32
  } else if (mode == "stack-overflow") {
    // On a thread the process starts after set-up, whose stack guarantee the loader's thread
    // callback gave it.
    std::thread([] { probe_recurse(0); }).join();
  } else if (mode == "null-call") {
    probe_null_call();
  } else if (mode == "first-instruction") {
    probe_first_instruction(read_only_page());
  } else if (mode == "smashed-frame") {
    g_main_thread = GetCurrentThreadId();
    AddVectoredExceptionHandler(1, &probe_vectored_handler);
    probe_smashed_frame();
#endif
#ifndef _WIN32
  } else if (mode == "fatal-during-fault") {
    // A fatal error on this thread while another thread's fault is being reported.
    std::atomic<pid_t> faulting{0};
    std::thread([&faulting] {
      faulting.store(gettid());
      probe_write_fault();
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!(faulting.load() && waits_in_poll(faulting.load()))) {
      if (std::chrono::steady_clock::now() > deadline)
        return 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // not in poll() itself
    }
    probe_fatal();
#endif
  } else if (mode == "tags-from-worker") {
    // The room tags are set on one thread and the report is taken on another.
    std::thread([] { kestrano::crash::tag_room("room-7", "customer-1"); }).join();
    std::thread(probe_fatal).join();
  }
  return 3;
}
