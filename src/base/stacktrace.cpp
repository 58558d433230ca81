#include "base/stacktrace.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <memory>
#include <mutex>
#include <span>

#include "base/image_symbols.h"
#else
#include <boost/stacktrace.hpp>
#endif

namespace kestrano::base {

#ifdef _WIN32
namespace {

// A loaded image: its file mapped read-only for the rest of the process (the tables point into
// it), and the tables read from it.
struct LoadedImage {
  std::uintptr_t base = 0;
  std::wstring path;
  std::unique_ptr<ImageSymbols> symbols;  // null when the file could not be read
};

std::wstring module_path(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0)
      return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: a long path
  }
}

std::span<const std::uint8_t> map_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  LARGE_INTEGER size{};
  HANDLE mapping = nullptr;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0)
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (!mapping)
    return {};
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // the view keeps the mapping
  if (!view)
    return {};
  return {static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size.QuadPart)};
}

// The image that holds `address`, its tables read on first use; null outside every image.
const LoadedImage* image_at(std::uintptr_t address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(address), &module))
    return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  std::wstring path = module_path(module);
  static std::mutex mutex;
  static auto* images = new std::vector<std::unique_ptr<LoadedImage>>();  // kept until exit
  std::lock_guard lock(mutex);
  for (const auto& image : *images)
    if (image->base == base && image->path == path)
      return image.get();
  auto image = std::make_unique<LoadedImage>();
  image->base = base;
  image->path = std::move(path);
  if (auto bytes = map_file(image->path); !bytes.empty())
    image->symbols = std::make_unique<ImageSymbols>(bytes);
  return images->emplace_back(std::move(image)).get();
}

}  // namespace
#endif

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

std::vector<StackFrame> resolve_stack(const std::vector<std::uintptr_t>& addresses,
                                      std::size_t exact) {
  std::vector<StackFrame> frames;
  frames.reserve(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::uintptr_t address = addresses[i];
    StackFrame out;
    out.address = address;
    // A return address is looked up one byte before: the call lies just before it, and the byte
    // after a call that never returns may already belong to the next function. An exact address
    // is its own instruction, which may be a function's first.
    const std::uintptr_t at = address - (i >= exact && address ? 1 : 0);
#ifdef _WIN32
    if (const LoadedImage* image = image_at(at); image && image->symbols)
      image->symbols->describe(static_cast<std::uint32_t>(at - image->base), out);
#else
    const boost::stacktrace::frame frame(
        reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(at));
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
