#include "base/stacktrace.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <boost/stacktrace.hpp>
#endif

namespace kestrano::base {

std::vector<std::uintptr_t> capture_stack(std::size_t skip, std::size_t max_frames) {
  std::vector<std::uintptr_t> addresses;
#ifdef _WIN32
  std::vector<void*> frames(max_frames);
  const USHORT count = RtlCaptureStackBackTrace(
      static_cast<DWORD>(skip + 1), static_cast<DWORD>(max_frames), frames.data(), nullptr);
  for (USHORT i = 0; i < count; ++i)
    addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
#else
  const boost::stacktrace::stacktrace trace(skip + 1, max_frames);
  addresses.reserve(trace.size());
  for (const auto& frame : trace)
    addresses.push_back(reinterpret_cast<std::uintptr_t>(frame.address()));
#endif
  return addresses;
}

std::size_t capture_stack_into(std::uintptr_t* out, std::size_t capacity, std::size_t skip) {
  if (capacity < 2)
    return 0;
#ifdef _WIN32
  static_assert(sizeof(void*) == sizeof(std::uintptr_t));
  return RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(capacity - 1),
                                  reinterpret_cast<void**>(out), nullptr);
#else
  static_assert(sizeof(boost::stacktrace::frame::native_frame_ptr_t) == sizeof(std::uintptr_t));
  // Writes the addresses and a terminating null, and counts the null.
  const std::size_t written =
      boost::stacktrace::safe_dump_to(skip + 1, out, capacity * sizeof(std::uintptr_t));
  return written == 0 ? 0 : written - 1;
#endif
}

std::vector<StackFrame> resolve_stack(const std::vector<std::uintptr_t>& addresses) {
  std::vector<StackFrame> frames;
  frames.reserve(addresses.size());
  for (std::uintptr_t address : addresses) {
    StackFrame out;
    out.address = address;
#ifndef _WIN32
    // The addresses are return addresses: the call lies just before, and the byte after a call
    // that never returns may already belong to the next function. (An address where a signal
    // interrupted the thread is exact; one byte before it is still the same function.)
    const boost::stacktrace::frame frame(
        reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address -
                                                                       (address ? 1 : 0)));
    out.name = frame.name();
    out.file = frame.source_file();
    out.line = static_cast<unsigned>(frame.source_line());
#endif
    frames.push_back(std::move(out));
  }
  return frames;
}

std::string backtrace_text(const std::vector<StackFrame>& frames) {
  std::string text;
  char head[64];
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const StackFrame& frame = frames[i];
    std::snprintf(head, sizeof head, "%4zu: 0x%llx - ", i,
                  static_cast<unsigned long long>(frame.address));
    text += head;
    text += frame.name.empty() ? "<unknown>" : frame.name;
    text += '\n';
    if (!frame.file.empty()) {
      text += "             at ";
      text += frame.file;
      text += ':';
      text += std::to_string(frame.line);
      text += '\n';
    }
  }
  return text;
}

}  // namespace kestrano::base
