#include "base/stacktrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <iterator>
#include <random>

#include "base/image_symbols.h"
#endif

namespace kestrano::base {
namespace {

struct Captured {
  std::vector<std::uintptr_t> addresses;
  unsigned line = 0;  // of the call that captured them
};

// Something after the call, so that the call is not turned into a jump that leaves the caller's
// frame off the stack.
inline void keep_frame() {
  asm volatile("" ::: "memory");
}

[[gnu::noinline]] Captured captured_here() {
  Captured captured;
  captured.line = __LINE__ + 1;
  captured.addresses = capture_stack();
  keep_frame();
  return captured;
}

[[gnu::noinline]] Captured calls_captured_here() {
  Captured captured = captured_here();
  keep_frame();
  return captured;
}

std::size_t index_of(const std::vector<StackFrame>& frames, std::string_view name) {
  return static_cast<std::size_t>(
      std::find_if(frames.begin(), frames.end(),
                   [&](const StackFrame& f) { return f.name.find(name) != std::string::npos; }) -
      frames.begin());
}

TEST(StackTrace, FramesOfThisProgramHaveTheirNamesAndPositions) {
  const Captured captured = calls_captured_here();
  const auto frames = resolve_stack(captured.addresses);
  ASSERT_FALSE(frames.empty());
  // The innermost frame is the function that captured, at the line of the call.
  EXPECT_NE(frames[0].name.find("captured_here"), std::string::npos) << backtrace_text(frames);
  EXPECT_NE(frames[0].file.find("stacktrace_test.cpp"), std::string::npos) << frames[0].file;
  EXPECT_EQ(frames[0].line, captured.line);
  // Outwards: its caller, then the test's own body; the names are demangled.
  const auto caller = index_of(frames, "calls_captured_here()");
  const auto test = index_of(frames, "FramesOfThisProgramHaveTheirNamesAndPositions");
  EXPECT_EQ(caller, 1u) << backtrace_text(frames);
  EXPECT_LT(caller, test);
  EXPECT_LT(test, frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].address, captured.addresses[i]);

  // The text form names them as well.
  const std::string text = backtrace_text(frames);
  EXPECT_NE(text.find("   0: 0x"), std::string::npos);
  EXPECT_NE(text.find("captured_here()\n             at "), std::string::npos) << text;
}

TEST(StackTrace, AddressesOutsideEveryImageStayUnnamed) {
  const auto frames = resolve_stack({0, 1, 0x10});
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.name.empty());
    EXPECT_TRUE(frame.file.empty());
  }
}

#ifdef _WIN32
std::vector<std::uint8_t> own_image() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  std::ifstream file(path.c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t own_rva(const void* code) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code) -
                                    reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
}

// The image's tables as read from its file: names from the COFF symbol table, positions from the
// DWARF line tables.
TEST(ImageSymbols, ReadTheNamesAndLinesOfThisImage) {
  const auto bytes = own_image();
  ASSERT_GT(bytes.size(), 4096u);
  const ImageSymbols symbols(bytes);
  EXPECT_GT(symbols.function_count(), 1000u);
  EXPECT_GT(symbols.line_sequence_count(), 100u);

  StackFrame frame;
  ASSERT_TRUE(symbols.describe(own_rva(reinterpret_cast<const void*>(&captured_here)), frame));
  EXPECT_EQ(frame.name, "kestrano::base::(anonymous namespace)::captured_here()");
  EXPECT_NE(frame.file.find("stacktrace_test.cpp"), std::string::npos) << frame.file;
  EXPECT_GT(frame.line, 0u);
}

// A damaged or cut-short image gives fewer names, never a fault: cut at many lengths, and with
// bytes overwritten all over its headers and tables.
TEST(ImageSymbols, ADamagedImageNeverFaults) {
  const auto bytes = own_image();
  const std::uint32_t rva = own_rva(reinterpret_cast<const void*>(&captured_here));
  std::mt19937 random(7);
  std::vector<std::size_t> cuts{0, 1, 2, 0x3c, 0x40, 0x80, 0x100, 0x200, 0x400, 0x1000};
  for (int i = 0; i < 40; ++i)
    cuts.push_back(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
  for (std::size_t cut : cuts) {
    const std::vector<std::uint8_t> part(bytes.begin(),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const ImageSymbols symbols(part);
    StackFrame frame;
    symbols.describe(rva, frame);
  }
  for (int round = 0; round < 30; ++round) {
    auto damaged = bytes;
    // Mostly the headers and the tables at the end of the file, where the parser reads.
    for (int i = 0; i < 200; ++i) {
      const bool front = i % 2 == 0;
      const std::size_t at = front ? std::uniform_int_distribution<std::size_t>(0, 4095)(random)
                                   : std::uniform_int_distribution<std::size_t>(
                                         damaged.size() / 2, damaged.size() - 1)(random);
      damaged[at] = static_cast<std::uint8_t>(random());
    }
    const ImageSymbols symbols(damaged);
    for (std::uint32_t probe : {rva, rva + 17, 0u, 0x1000u, 0xffffffffu}) {
      StackFrame frame;
      symbols.describe(probe, frame);
    }
  }
}
#endif

}  // namespace
}  // namespace kestrano::base
