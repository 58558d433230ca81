#include "crash/reporter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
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

// --- the hand-over to the reporter thread -------------------------------------------------------
//
// A request names what the reporter thread is to report: the fault that a signal handler or the
// exception filter has put into static storage, or the job of the fatal path. Posting a request and
// waiting for its answer take neither the heap nor a lock (pipes on Linux, events on Windows), so
// that a faulting thread may do both.

enum class Request { Fault, Job };

constexpr std::size_t kFaultFrames = 128;

#ifdef _WIN32
HANDLE g_requests[2] = {nullptr, nullptr};  // Fault, Job: requester -> reporter thread
HANDLE g_answers[2] = {nullptr, nullptr};   // reporter thread -> the requester of each kind
std::atomic<DWORD> g_reporter_thread_id{0};

bool open_channel() {
  for (int i = 0; i < 2; ++i) {
    g_requests[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_answers[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_requests[i] || !g_answers[i])
      return false;
  }
  return true;
}

bool on_reporter_thread() {
  return GetCurrentThreadId() == g_reporter_thread_id.load();
}

bool post_request(Request request) {
  return SetEvent(g_requests[static_cast<int>(request)]);
}

// True when the answer came within `wait`.
bool wait_for_answer(Request request, std::chrono::milliseconds wait) {
  return WaitForSingleObject(g_answers[static_cast<int>(request)],
                             static_cast<DWORD>(std::max<long long>(wait.count(), 0))) ==
         WAIT_OBJECT_0;
}

std::optional<Request> next_request() {
  const DWORD woken = WaitForMultipleObjects(2, g_requests, FALSE, INFINITE);
  if (woken == WAIT_OBJECT_0)
    return Request::Fault;
  if (woken == WAIT_OBJECT_0 + 1)
    return Request::Job;
  return std::nullopt;
}

void answer(Request request) {
  SetEvent(g_answers[static_cast<int>(request)]);
}
#else
int g_request_pipe[2] = {-1, -1};  // requesters -> reporter thread
// Reporter thread -> the requester of each kind (Fault, Job): a fault and a fatal error reported
// at the same time each wait for their own answer.
int g_answer_pipes[2][2] = {{-1, -1}, {-1, -1}};
pthread_t g_reporter_thread;
std::atomic<bool> g_reporter_started{false};

bool open_channel() {
  if (pipe2(g_request_pipe, O_CLOEXEC) != 0)
    return false;
  for (auto& answer_pipe : g_answer_pipes)
    if (pipe2(answer_pipe, O_CLOEXEC) != 0)
      return false;
  return true;
}

bool on_reporter_thread() {
  return g_reporter_started.load() && pthread_equal(pthread_self(), g_reporter_thread);
}

bool post_request(Request request) {
  const char byte = request == Request::Fault ? 1 : 2;
  return write(g_request_pipe[1], &byte, 1) == 1;
}

bool wait_for_answer(Request request, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  pollfd ready{g_answer_pipes[static_cast<int>(request)][0], POLLIN, 0};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int n = poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (n > 0) {
      char done;
      return read(ready.fd, &done, 1) == 1;
    }
    if (n == 0 || errno != EINTR)
      return false;
  }
}

std::optional<Request> next_request() {
  for (;;) {
    char byte = 0;
    const ssize_t n = read(g_request_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1)
      return std::nullopt;
    if (byte == 1)
      return Request::Fault;
    if (byte == 2)
      return Request::Job;
  }
}

void answer(Request request) {
  const char done = 1;
  [[maybe_unused]] auto ignored =
      write(g_answer_pipes[static_cast<int>(request)][1], &done, 1);
}
#endif

std::atomic<bool> g_channel_open{false};

// Reports under way: a requester counts itself in before it asks the reporter thread and out once
// its wait is over. No requester ends the process while another's report is under way: a thread
// that faults meanwhile waits until none is left instead of asking for a report of its own, and
// a requester whose own report is done waits for the others' before it goes on to end the process
// (each within the shutdown time-out), so that none of them is cut short.
std::atomic<int> g_in_flight{0};

void pause_briefly() {
#ifdef _WIN32
  Sleep(10);
#else
  poll(nullptr, 0, 10);
#endif
}

// Safe on a faulting thread: atomics, the clock and a sleep.
void wait_while_in_flight() {
  const auto deadline = Clock::now() + std::chrono::milliseconds(g_wait_ms.load());
  while (g_in_flight.load() > 0 && Clock::now() < deadline)
    pause_briefly();
}

// --- faults: fatal signals on Linux, unhandled exceptions on Windows ---------------------------

std::atomic<bool> g_fault_taken{false};  // by the one handler call that gets through

#ifdef _WIN32
// What the filter copies of the exception; the reporter thread walks the stack from it.
struct FaultRecord {
  DWORD code = 0;
  std::uintptr_t address = 0;
  DWORD parameter_count = 0;
  ULONG_PTR parameters[EXCEPTION_MAXIMUM_PARAMETERS] = {};
  CONTEXT context;
  ULONG_PTR stack_low = 0, stack_high = 0;
};
FaultRecord g_fault;
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previous_filter{nullptr};

// Room kept at the end of every thread's stack for the filter after a stack overflow.
constexpr ULONG kStackGuarantee = 64 * 1024;
std::atomic<bool> g_guarantee_stacks{false};

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
      return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT:
      return "EXCEPTION_FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION:
      return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW:
      return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_FLT_STACK_CHECK:
      return "EXCEPTION_FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW:
      return "EXCEPTION_FLT_UNDERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_INVALID_DISPOSITION:
      return "EXCEPTION_INVALID_DISPOSITION";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW";
    case STATUS_HEAP_CORRUPTION:
      return "STATUS_HEAP_CORRUPTION";
  }
  return "EXCEPTION";
}

// A crash is a system exception of error severity. Everything else that reaches the filter is
// someone else's: a C++ exception of this compiler (0x20474343) or of another that no frame
// caught, which the runtime's own filter continues so that std::terminate runs; a warning such as
// a guard page; a debugger's notice.
bool is_crash(DWORD code) {
  return (code & 0xc0000000) == 0xc0000000 && !(code & 0x20000000);
}

LONG pass_on(EXCEPTION_POINTERS* info) {
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previous_filter.load();
  return previous ? previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

// The process's top-level filter, called for an exception that no frame handled. It copies the
// exception, hands it to the reporter thread and waits (bounded) for the report; then the process
// ends with the exception's code, without the system's crash handling on top of the report.
// Nothing here takes the heap or a lock: the faulting thread may hold the allocator's, and after a
// stack overflow it runs on the room the stack guarantee keeps.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  if (!record || !info->ContextRecord || !is_crash(record->ExceptionCode) ||
      !g_channel_open.load() || on_reporter_thread())
    return pass_on(info);
  if (g_reported.load() || g_fault_taken.exchange(true)) {
    // The end of the process is reported already, or is being reported: let that report finish,
    // then end as usual.
    wait_while_in_flight();
    return pass_on(info);
  }
  g_in_flight.fetch_add(1);
  g_fault.code = record->ExceptionCode;
  g_fault.address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
  g_fault.parameter_count = std::min<DWORD>(record->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
  for (DWORD i = 0; i < g_fault.parameter_count; ++i)
    g_fault.parameters[i] = record->ExceptionInformation[i];
  g_fault.context = *info->ContextRecord;
  GetCurrentThreadStackLimits(&g_fault.stack_low, &g_fault.stack_high);
  if (post_request(Request::Fault))
    wait_for_answer(Request::Fault, std::chrono::milliseconds(g_wait_ms.load()));
  g_in_flight.fetch_sub(1);
  wait_while_in_flight();
  return g_reported.load() ? EXCEPTION_EXECUTE_HANDLER : pass_on(info);
}

// Whether the stack memory that RtlVirtualUnwind reads to step out of the frame of `context` lies
// inside [low, high): the frame's saved registers and its return address, which lie above the
// frame's base by no more than the sizes its unwind codes give (its own and those of the entries it
// is chained to). The base is the stack pointer, and also the frame register less its offset once
// the prolog has set that register. A smashed stack leaves garbage there, which the unwinder would
// follow into memory that is not there.
bool unwind_stays_inside(DWORD64 image_base, const RUNTIME_FUNCTION* function,
                         const CONTEXT& context, DWORD64 low, DWORD64 high) {
  constexpr BYTE kChainInfo = 0x4;  // UNW_FLAG_CHAININFO
  const DWORD64 offset = context.Rip - (image_base + function->BeginAddress);
  DWORD64 span = sizeof(DWORD64);  // the return address
  DWORD64 saves = 0;               // the end of the farthest saved register above the base
  int frame_register = -1;         // set by the prolog at this point of the function
  DWORD frame_offset = 0;
  bool primary = true;
  for (int links = 0; links < 32; ++links) {
    DWORD unwind_rva = function->UnwindData;
    if (unwind_rva & 1) {  // an entry that names another entry
      function = reinterpret_cast<const RUNTIME_FUNCTION*>(image_base + (unwind_rva & ~1u));
      continue;
    }
    const auto* info = reinterpret_cast<const BYTE*>(image_base + unwind_rva);
    const BYTE version = info[0] & 0x07;
    const BYTE flags = info[0] >> 3;
    const BYTE prolog_size = info[1];
    const BYTE count = info[2];
    const auto* codes = reinterpret_cast<const USHORT*>(info + 4);
    for (unsigned i = 0; i < count;) {
      const BYTE code_offset = codes[i] & 0xff;
      const BYTE op = (codes[i] >> 8) & 0x0f;
      const BYTE op_info = codes[i] >> 12;
      // The slots of each operation; 6 and 7 saved an XMM register in version 1 (as 8 and 9
      // do), in version 2 they describe epilogs.
      static constexpr unsigned kSlots[11] = {1, 0, 1, 1, 2, 3, 2, 3, 2, 3, 1};
      if (op > 10)
        return false;  // a code of no known size
      const unsigned slots = op == 1 ? (op_info == 0 ? 2 : 3) : kSlots[op];
      if (i + slots > count)
        return false;
      const DWORD64 near_value = slots > 1 ? codes[i + 1] : 0;
      const DWORD64 far_value =
          slots > 2 ? codes[i + 1] | (static_cast<DWORD64>(codes[i + 2]) << 16) : 0;
      switch (op) {
        case 0:  // UWOP_PUSH_NONVOL
          span += 8;
          break;
        case 1:  // UWOP_ALLOC_LARGE
          span += op_info == 0 ? near_value * 8 : far_value;
          break;
        case 2:  // UWOP_ALLOC_SMALL
          span += op_info * 8ull + 8;
          break;
        case 3:  // UWOP_SET_FPREG: in the primary entry, set once the prolog has come this far
          if (!primary || offset >= prolog_size || code_offset <= offset) {
            frame_register = info[3] & 0x0f;
            frame_offset = (info[3] >> 4) * 16u;
          }
          break;
        case 4:  // UWOP_SAVE_NONVOL
          saves = std::max(saves, near_value * 8 + 8);
          break;
        case 5:  // UWOP_SAVE_NONVOL_FAR
          saves = std::max(saves, far_value + 8);
          break;
        case 6:
        case 8:  // UWOP_SAVE_XMM128
          if (op == 8 || version == 1)
            saves = std::max(saves, near_value * 16 + 16);
          break;
        case 7:
        case 9:  // UWOP_SAVE_XMM128_FAR
          if (op == 9 || version == 1)
            saves = std::max(saves, far_value + 16);
          break;
        case 10:  // UWOP_PUSH_MACHFRAME
          span += op_info ? 48 : 40;
          break;
      }
      i += slots;
    }
    if (!(flags & kChainInfo))
      break;
    function = reinterpret_cast<const RUNTIME_FUNCTION*>(codes + ((count + 1) & ~1u));
    primary = false;
  }
  span = std::max(span, saves);
  const auto fits = [&](DWORD64 base) {
    return base >= low && base <= high && span <= high - base;
  };
  if (!fits(context.Rsp))
    return false;
  if (frame_register >= 0) {
    const DWORD64 registers[16] = {context.Rax, context.Rcx, context.Rdx, context.Rbx,
                                   context.Rsp, context.Rbp, context.Rsi, context.Rdi,
                                   context.R8,  context.R9,  context.R10, context.R11,
                                   context.R12, context.R13, context.R14, context.R15};
    const DWORD64 value = registers[frame_register];
    if (value < frame_offset || !fits(value - frame_offset))
      return false;
  }
  return true;
}

// The faulting thread's stack, walked from the exception's own context with the unwind tables of
// the loaded images (a walk from the filter would begin in the system's exception dispatch). The
// faulting thread waits in the filter meanwhile, below the frames walked here, which therefore stay
// as they were. Every step stays inside that thread's stack and moves outwards; the walk ends at a
// return address of 0 (the thread's first frame) or where a step would leave the stack.
std::vector<std::uintptr_t> fault_stack() {
  std::vector<std::uintptr_t> frames;
  CONTEXT context = g_fault.context;
  const auto inside = [](DWORD64 at) {
    return at >= g_fault.stack_low && at + sizeof(DWORD64) <= g_fault.stack_high;
  };
  while (frames.size() < kFaultFrames && inside(context.Rsp)) {
    // The fault's own address may be 0 (a call through a null function pointer); after it, a
    // return address of 0 ends the chain.
    if (context.Rip == 0 && !frames.empty())
      break;
    frames.push_back(context.Rip);
    const DWORD64 sp = context.Rsp;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function =
        context.Rip ? RtlLookupFunctionEntry(context.Rip, &image_base, nullptr) : nullptr;
    if (!function) {
      // A leaf function, or no function at all (a call or jump to where there is none): the
      // return address is on top of the stack.
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    } else {
      if (!unwind_stays_inside(image_base, function, context, g_fault.stack_low,
                               g_fault.stack_high))
        break;
      void* handler_data = nullptr;
      DWORD64 frame = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context,
                       &handler_data, &frame, nullptr);
    }
    if (context.Rsp <= sp)
      break;
  }
  return frames;
}

FatalError describe_fault() {
  FatalError error;
  error.type = exception_name(g_fault.code);
  error.mechanism = "UnhandledExceptionFilter";
  char value[160];
  int length = std::snprintf(value, sizeof value, "Fatal exception %s (0x%08lx) at 0x%llx",
                             error.type.c_str(), static_cast<unsigned long>(g_fault.code),
                             static_cast<unsigned long long>(g_fault.address));
  if ((g_fault.code == EXCEPTION_ACCESS_VIOLATION || g_fault.code == EXCEPTION_IN_PAGE_ERROR) &&
      g_fault.parameter_count >= 2 && length > 0) {
    const ULONG_PTR kind = g_fault.parameters[0];
    std::snprintf(value + length, sizeof value - static_cast<std::size_t>(length), ", %s 0x%llx",
                  kind == 0   ? "reading"
                  : kind == 1 ? "writing"
                              : "executing",
                  static_cast<unsigned long long>(g_fault.parameters[1]));
  }
  error.value = value;
  error.mechanism_meta = {{"code", g_fault.code}, {"name", error.type}};
  // The first frame is where the fault happened, not a return address.
  error.frames = base::resolve_stack(fault_stack(), 1);
  return error;
}

// Keeps room for the filter at the end of the calling thread's stack. Windows commits a stack as it
// grows, through a guard page that moves down with it, and raises the overflow while the guaranteed
// room is still left. Wine commits a thread's whole stack when it makes the thread, with one guard
// page at the very bottom, so that the overflow comes with a single page left, too little for the
// exception's own dispatch (the thread then ends without a word). A guard page of our own just
// above the room lets the stack's end work as on Windows; where that page is not committed yet
// (Windows), the system's guard page does the same already.
void keep_stack_room() {
  ULONG size = kStackGuarantee;
  if (!SetThreadStackGuarantee(&size))
    return;
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const ULONG_PTR page = system.dwPageSize;
  const ULONG_PTR guard = low + page + kStackGuarantee;
  MEMORY_BASIC_INFORMATION memory{};
  if (guard + page >= high ||
      reinterpret_cast<ULONG_PTR>(&memory) < guard + 2 * page ||  // too close to this frame
      !VirtualQuery(reinterpret_cast<void*>(guard), &memory, sizeof memory) ||
      memory.State != MEM_COMMIT || (memory.Protect & PAGE_GUARD))
    return;
  DWORD previous = 0;
  VirtualProtect(reinterpret_cast<void*>(guard), page, memory.Protect | PAGE_GUARD, &previous);
}

// Called by the loader in every thread the process starts: keeps room for the filter once crash
// reporting is set up.
void NTAPI on_thread_start(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && g_guarantee_stacks.load())
    keep_stack_room();
}
// The loader calls the callbacks of the image's TLS directory (the runtime's list, which the
// linker gathers from the sections .CRT$XLA to .CRT$XLZ) as every thread starts.
[[gnu::section(".CRT$XLF"), gnu::used]] const PIMAGE_TLS_CALLBACK g_thread_start_callback =
    &on_thread_start;
#else
struct FaultRecord {
  int number = 0;
  int code = 0;
  std::uintptr_t address = 0;
  std::size_t frame_count = 0;
  std::uintptr_t frames[kFaultFrames + 1];
};
FaultRecord g_fault;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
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
  if (!g_channel_open.load() || on_reporter_thread()) {
    // Nothing to report with, or the reporter itself faulted: end as without the handler.
  } else if (g_reported.load() || g_fault_taken.exchange(true)) {
    // The end of the process is reported already, or is being reported (another thread's fault,
    // or the abort of a second thread's terminate): let that report finish first.
    wait_while_in_flight();
  } else {
    g_in_flight.fetch_add(1);
    g_fault.number = number;
    g_fault.code = info ? info->si_code : 0;
    g_fault.address = info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    g_fault.frame_count = base::capture_stack_into(g_fault.frames, kFaultFrames + 1, 1);
    if (post_request(Request::Fault))
      wait_for_answer(Request::Fault, std::chrono::milliseconds(g_wait_ms.load()));
    g_in_flight.fetch_sub(1);
    wait_while_in_flight();
  }
  sigaction(number, &g_previous[number], nullptr);
  errno = saved_errno;
  raise(number);
}

FatalError describe_fault() {
  FatalError error;
  error.type = signal_name(g_fault.number);
  error.mechanism = "signalhandler";
  char value[96];
  std::snprintf(value, sizeof value, "Fatal signal %s (%d) at 0x%llx", error.type.c_str(),
                g_fault.number, static_cast<unsigned long long>(g_fault.address));
  error.value = value;
  error.mechanism_meta = {
      {"signal", {{"number", g_fault.number}, {"code", g_fault.code}, {"name", error.type}}}};
  error.frames = base::resolve_stack(
      std::vector<std::uintptr_t>(g_fault.frames, g_fault.frames + g_fault.frame_count));
  return error;
}
#endif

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

// The reporter thread: looks up symbols (its own symbol tables are loaded once, when it starts,
// so that a report does not pay for that) and sends the reports that the handlers hand to it.
void reporter_main() {
#ifdef _WIN32
  g_reporter_thread_id.store(GetCurrentThreadId());
#endif
  base::resolve_stack(base::capture_stack());
  set_ready();
  while (const auto request = next_request()) {
    if (*request == Request::Fault) {
      const auto deadline = report_deadline();
      report(describe_fault(), deadline);
    } else if (g_job_ready.exchange(false, std::memory_order_acquire)) {
      g_job.error.frames = base::resolve_stack(g_job.addresses);
      report(g_job.error, g_job.deadline);
    }
    answer(*request);
  }
}

// Has the reporter thread look up the symbols and send the report, and waits for it until the
// deadline; without a reporter thread, or on it, does it on this one.
void report_on_reporter(FatalError error, std::vector<std::uintptr_t> addresses,
                        Clock::time_point deadline) {
  if (!Hub::main().client())
    return;
  g_in_flight.fetch_add(1);
  if (!g_channel_open.load() || on_reporter_thread()) {
    error.frames = base::resolve_stack(addresses);
    report(error, deadline);
    g_in_flight.fetch_sub(1);
    return;
  }
  {
    std::lock_guard lock(g_job_mutex);
    g_job = Job{std::move(error), std::move(addresses), deadline};
    g_job_ready.store(true, std::memory_order_release);
    if (post_request(Request::Job))
      wait_for_answer(Request::Job, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - Clock::now()));
  }
  g_in_flight.fetch_sub(1);
  wait_while_in_flight();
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
  if (!open_channel()) {
    set_ready();  // no fault reports; the fatal path reports on its own thread
    return;
  }
  std::thread reporter(reporter_main);
#ifndef _WIN32
  g_reporter_thread = reporter.native_handle();
  g_reporter_started.store(true);
#endif
  reporter.detach();
  g_channel_open.store(true);

#ifdef _WIN32
  // Room for the filter after a stack overflow: on this thread now, on later ones as they start.
  keep_stack_room();
  g_guarantee_stacks.store(true);
  g_previous_filter.store(SetUnhandledExceptionFilter(&on_unhandled_exception));
#else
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
