// Call stacks: raw instruction addresses captured cheaply on the thread concerned, resolved into
// names and source positions later, where time and locks do not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrano::base {

// One frame of a call stack: its instruction address and, where the symbols tell, the function's
// name and the source position.
struct StackFrame {
  std::uintptr_t address = 0;
  std::string name;  // empty when unknown
  std::string file;  // empty when unknown
  unsigned line = 0;
};

// The calling thread's return addresses, innermost first, leaving out `skip` frames besides this
// function's own, at most `max_frames` of them.
std::vector<std::uintptr_t> capture_stack(std::size_t skip = 0, std::size_t max_frames = 128);

// The same into a buffer the caller owns, without allocating: for signal handlers (the unwinder
// walks the stack; call it once beforehand, outside the handler, so that its first-use set-up has
// happened). At most `capacity` - 1 addresses (one entry is scratch space); their number.
std::size_t capture_stack_into(std::uintptr_t* out, std::size_t capacity, std::size_t skip = 0);

// Names and source positions of the addresses (where the debug information has them), looked up as
// the return addresses they are, except the first `exact` ones: addresses where a thread was
// stopped (a fault's own address), looked up as they are. The frames keep the addresses as given.
std::vector<StackFrame> resolve_stack(const std::vector<std::uintptr_t>& addresses,
                                      std::size_t exact = 0);

// The frames one per entry, numbered from 0: "   0: 0x... - name" ("<unknown>" without a name),
// followed by a line "             at file:line" where the position is known.
std::string backtrace_text(const std::vector<StackFrame>& frames);

}  // namespace kestrano::base
