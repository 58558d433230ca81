/*
 * Builds fatal crash events and the envelopes that carry them, converts envelopes to and from
 * their line format, and merges the process scope into events that pages send. fatal_event fills
 * in the exception, the tags and breadcrumbs, and, when default integrations are on, the OS
 * contexts and the loaded images with the ids the service needs to symbolise. apply_scope adds
 * release, environment, tags and breadcrumbs without overwriting what the event already has.
 * serialize and parse_envelope agree on the line format: a header line, then for each item a
 * header line and its payload.
 */
#include "crash/envelope.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/utf.h"
#else
#include <elf.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace kestrano::crash {

using nlohmann::json;

namespace {

std::string hex(std::uintptr_t value) {
  char text[32];
  // Lowercase hex with no padding: 4096 becomes "0x1000".
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The fraction of the second, 0 to 999, taken from the same instant as the whole seconds, so the
  // two parts agree.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#ifdef _WIN32
  // The reentrant UTC conversions fill a local tm instead of a shared static buffer.
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  // Produces the RFC 3339 form with milliseconds and a Z suffix.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

// Texts that are not UTF-8 (a fatal message, a symbol) are written with replacement characters
// instead of failing the whole report.
std::string dump_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

#ifdef _WIN32
json contexts() {
  json out = json::object();
  // RtlGetVersion tells the real version (GetVersionEx answers what the manifest allows).
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // RtlGetVersion is looked up in ntdll at run time; when it is absent or does not return 0, the
  // "os" context is left out.
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (rtl_get_version != nullptr && rtl_get_version(&version) == 0) {
    out["os"] = {{"type", "os"},
                 {"name", "Windows"},
                 {"kernel_version", std::to_string(version.dwMajorVersion) + "." +
                                        std::to_string(version.dwMinorVersion) + "." +
                                        std::to_string(version.dwBuildNumber)}};
  }
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  // Maps the native processor architecture to the service's names; any other architecture is
  // "unknown".
  const char* arch = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x86_64"
                     : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64"
                     : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                                                                                     : "unknown";
  out["device"] = {{"type", "device"}, {"arch", arch}};
  // The runtime version is the value of __cplusplus as a number, for example "201703".
  out["runtime"] = {{"type", "runtime"}, {"name", "C++"}, {"version", std::to_string(__cplusplus)}};
  return out;
}
#else
json contexts() {
  json out = json::object();
  utsname names{};
  // The os and device contexts are added only when uname succeeds; the runtime context is always
  // added.
  if (uname(&names) == 0) {
    out["os"] = {{"type", "os"}, {"name", names.sysname}, {"kernel_version", names.release}};
    out["device"] = {{"type", "device"}, {"arch", names.machine}};
  }
  out["runtime"] = {{"type", "runtime"}, {"name", "C++"}, {"version", std::to_string(__cplusplus)}};
  return out;
}

#endif

#ifdef _WIN32
// The loaded PE images with their code ids (link time and image size) and, where the image has a
// CodeView record, the debug id of its program database, so that the service can symbolise.
json debug_images() {
  json images = json::array();
  HANDLE process = GetCurrentProcess();
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  // EnumProcessModules reports the bytes it needs; with 300 modules, that exceeds a 256-handle
  // buffer, so the buffer grows to 300 and the call is repeated.
  while (EnumProcessModules(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed) &&
         needed > modules.size() * sizeof(HMODULE))
    modules.resize(needed / sizeof(HMODULE));
  // Shrinks the list to the handles actually returned, so unused slots are not visited.
  modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
  for (HMODULE module : modules) {
    MODULEINFO info{};
    if (!GetModuleInformation(process, module, &info, sizeof info))
      continue;
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
    const auto base = reinterpret_cast<const unsigned char*>(info.lpBaseOfDll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The DOS and NT signatures are checked before any header fields are trusted; an image that
    // fails either check is skipped.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
      continue;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
      continue;
    char code_id[32];
    // The code id is the link timestamp as eight uppercase hex digits, followed by the image size
    // in unpadded lowercase hex: stamp 0x5F3A1B2C with size 0x1A000 gives "5F3A1B2C1a000".
    std::snprintf(code_id, sizeof code_id, "%08lX%lx",
                  static_cast<unsigned long>(nt->FileHeader.TimeDateStamp),
                  static_cast<unsigned long>(nt->OptionalHeader.SizeOfImage));
    json image = {{"type", "pe"},
                  {"code_file", base::utf16_to_utf8(std::wstring_view(path, length))},
                  {"image_addr", hex(reinterpret_cast<std::uintptr_t>(base))},
                  {"image_size", info.SizeOfImage},
                  {"code_id", code_id}};
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    // The image is mapped in memory, so the directory's relative address is added to the base
    // address.
    const auto* entries =
        reinterpret_cast<const IMAGE_DEBUG_DIRECTORY*>(base + directory.VirtualAddress);
    // The loop runs only when a debug directory exists; its entry count is the directory size
    // divided by the entry size.
    for (std::size_t i = 0;
         directory.VirtualAddress != 0 && i < directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY); ++i) {
      // A CodeView record needs at least 24 bytes: 4 for the signature, 16 for the GUID, and 4 for
      // the age.
      if (entries[i].Type != IMAGE_DEBUG_TYPE_CODEVIEW || entries[i].AddressOfRawData == 0 ||
          entries[i].SizeOfData < 24)
        continue;
      // "RSDS", the GUID, the age, then the NUL-terminated path of the program database.
      const unsigned char* record = base + entries[i].AddressOfRawData;
      if (std::memcmp(record, "RSDS", 4) != 0)
        continue;
      GUID guid;
      // memcpy copies the fields without assuming aligned addresses.
      std::memcpy(&guid, record + 4, sizeof guid);
      std::uint32_t age;
      std::memcpy(&age, record + 20, sizeof age);
      char debug_id[64];
      std::snprintf(debug_id, sizeof debug_id,
                    "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x-%lx",
                    static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                    guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                    guid.Data4[6], guid.Data4[7], static_cast<unsigned long>(age));
      image["debug_id"] = debug_id;
      const char* pdb = reinterpret_cast<const char*>(record + 24);
      // strnlen stops at the end of the record even if the path has no terminating NUL.
      image["debug_file"] = std::string(pdb, strnlen(pdb, entries[i].SizeOfData - 24));
      // Only the first RSDS record of an image is used.
      break;
    }
    images.push_back(std::move(image));
  }
  return images;
}
#else
// The loaded ELF images with their build ids, so that the service can symbolise the addresses.
json debug_images() {
  json images = json::array();
  // The callback runs once per loaded object; returning 0 lets the iteration continue.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& list = *static_cast<json*>(data);
        // low and high span the object's PT_LOAD segments, relative to its load address dlpi_addr.
        std::uintptr_t low = UINTPTR_MAX, high = 0;
        std::string build_id;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD) {
            low = std::min<std::uintptr_t>(low, ph.p_vaddr);
            high = std::max<std::uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
          } else if (ph.p_type == PT_NOTE && build_id.empty()) {
            const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
            const char* end = at + ph.p_memsz;
            while (at + sizeof(ElfW(Nhdr)) <= end) {
              const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
              const char* name = at + sizeof(ElfW(Nhdr));
              // Note names and descriptors are padded to 4 bytes: the name "GNU\0" has namesz 4,
              // so the descriptor starts 4 bytes after the name.
              const char* desc = name + ((note->n_namesz + 3) & ~3u);
              // The descriptor must end inside the segment before it is read; only the first GNU
              // build-id note is used.
              if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                  std::memcmp(name, "GNU", 4) == 0 && desc + note->n_descsz <= end) {
                for (unsigned b = 0; b < note->n_descsz; ++b) {
                  char pair[3];
                  std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(desc[b]));
                  build_id += pair;
                }
                break;
              }
              at = desc + ((note->n_descsz + 3) & ~3u);
            }
          }
        }
        // An object without loadable segments is skipped.
        if (low >= high)
          return 0;
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        // An empty name stands for the main executable, whose path is read from /proc/self/exe;
        // readlink adds no NUL, so exactly n bytes are copied.
        if (name.empty()) {
          char path[4096];
          const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
          if (n > 0)
            name.assign(path, static_cast<std::size_t>(n));
        }
        json image = {{"type", "elf"},
                      {"code_file", name},
                      {"image_addr", hex(info->dlpi_addr + low)},
                      {"image_size", high - low}};
        // A debug id needs 16 bytes, which is 32 hex digits; shorter build ids give an image
        // without code_id or debug_id.
        if (build_id.size() >= 32) {
          // The debug id is the build id's first 16 bytes read as a little-endian GUID.
          std::string g = build_id.substr(0, 32);
          // Reverses the byte order of a field `bytes` bytes long that starts at hex position
          // `at`, moving both digits of each byte: "01020304" becomes "04030201".
          auto swap = [&](std::size_t at, std::size_t bytes) {
            for (std::size_t i = 0; i < bytes / 2; ++i) {
              std::swap(g[at + 2 * i], g[at + 2 * (bytes - 1 - i)]);
              std::swap(g[at + 2 * i + 1], g[at + 2 * (bytes - 1 - i) + 1]);
            }
          };
          // Reverses the GUID's first three fields (4, 2 and 2 bytes, at hex positions 0, 8 and
          // 12); the last 8 bytes keep their order.
          swap(0, 4);
          swap(8, 2);
          swap(12, 2);
          image["code_id"] = build_id;
          // Grouped 8-4-4-4-12 like a GUID; code_id keeps the full build id without any swapping.
          image["debug_id"] = g.substr(0, 8) + "-" + g.substr(8, 4) + "-" + g.substr(12, 4) + "-" +
                              g.substr(16, 4) + "-" + g.substr(20, 12);
        }
        list.push_back(std::move(image));
        return 0;
      },
      &images);
  return images;
}
#endif

json frames_json(const std::vector<base::StackFrame>& frames) {
  // The service lists frames from the outermost call to the innermost.
  json out = json::array();
  // Frames are stored innermost first, so they are walked in reverse.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    json frame = {{"instruction_addr", hex(it->address)}};
    if (!it->name.empty())
      frame["function"] = it->name;
    // lineno is written only together with a file name.
    if (!it->file.empty()) {
      frame["filename"] = it->file;
      frame["lineno"] = it->line;
    }
    out.push_back(std::move(frame));
  }
  return out;
}

json tags_json(const Scope& scope) {
  json tags = json::object();
  for (const auto& [key, value] : scope.tags())
    tags[key] = value;
  return tags;
}

}  // namespace

std::string new_event_id() {
  // One generator per thread, seeded once, so threads do not share generator state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> any;
  std::uint64_t high = any(random), low = any(random);
  // Bits 12–15 of the high word become hex digit 13 of the id, which is set to 4.
  high = (high & ~0xf000ull) | 0x4000ull;                // version 4
  // The top two bits of the low word are set to binary 10, the RFC 4122 variant; the result is 32
  // hex digits with no dashes.
  low = (low & ~(0xc000ull << 48)) | (0x8000ull << 48);  // RFC 4122 variant
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

json fatal_event(const FatalError& error, const Scope& scope, const ClientOptions& options,
                 const std::string& event_id) {
  // A fatal error is always marked unhandled; meta is added only when the error carries some, and
  // the stacktrace only when there are frames.
  json mechanism = {{"type", error.mechanism}, {"handled", false}};
  if (!error.mechanism_meta.empty())
    mechanism["meta"] = error.mechanism_meta;
  json exception = {{"type", error.type}, {"value", error.value}, {"mechanism", mechanism}};
  if (!error.frames.empty())
    exception["stacktrace"] = {{"frames", frames_json(error.frames)}};
  json event = {
      {"event_id", event_id},
      {"timestamp", now_seconds()},
      {"platform", "native"},
      {"level", "fatal"},
      {"release", options.release},
      {"environment", options.environment},
      {"exception", {{"values", json::array({exception})}}},
      {"tags", tags_json(scope)},
      {"sdk", {{"name", "kestrano.crash"}, {"version", KESTRANO_VERSION}}},
  };
  // Breadcrumbs are added only when the scope has some.
  if (!scope.breadcrumbs().empty())
    event["breadcrumbs"] = {{"values", scope.breadcrumbs()}};
  // Collecting the contexts and walking the loaded images happens only when default integrations
  // are on.
  if (options.default_integrations) {
    event["contexts"] = contexts();
    event["debug_meta"] = {{"images", debug_images()}};
  }
  return event;
}

void apply_scope(json& event, const Scope& scope, const ClientOptions& options) {
  if (!event.is_object())
    return;
  // The event's own release and environment win; the options only fill in missing ones.
  if (!event.contains("release"))
    event["release"] = options.release;
  if (!event.contains("environment"))
    event["environment"] = options.environment;
  // A missing or non-object "tags" field is replaced by an object; scope tags never overwrite tags
  // the event already has.
  json& tags = event["tags"];
  if (!tags.is_object())
    tags = json::object();
  for (const auto& [key, value] : scope.tags())
    if (!tags.contains(key))
      tags[key] = value;
  if (!scope.breadcrumbs().empty()) {
    json values = scope.breadcrumbs();
    if (event.contains("breadcrumbs")) {
      const json& own = event["breadcrumbs"];
      // The event's breadcrumbs are accepted either as {"values": [...]} or as a bare array, and
      // are placed after the scope's.
      const json& list = own.is_object() && own.contains("values") ? own["values"] : own;
      if (list.is_array())
        for (const auto& b : list)
          values.push_back(b);
    }
    // The oldest breadcrumbs are dropped from the front: with a limit of 100, 30 from the scope
    // and 80 from the event, the first 10 go.
    if (values.size() > options.max_breadcrumbs)
      values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(
                                                        values.size() - options.max_breadcrumbs));
    event["breadcrumbs"] = {{"values", std::move(values)}};
  }
}

std::string Envelope::serialize() const {
  std::string out = dump_text(header);
  out += '\n';
  for (const auto& item : items) {
    json item_header = item.header;
    // The item's length is always set to the payload's byte count, overriding any stored length.
    item_header["length"] = item.payload.size();
    out += dump_text(item_header);
    out += '\n';
    out += item.payload;
    out += '\n';
  }
  return out;
}

base::Result<Envelope, std::string> parse_envelope(std::string_view text) {
  // Returns the text up to the next newline and moves past it; a last line without a newline runs
  // to the end of the text.
  auto read_line = [&](std::size_t& at) {
    const std::size_t end = text.find('\n', at);
    std::string_view line =
        end == std::string_view::npos ? text.substr(at) : text.substr(at, end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return line;
  };
  Envelope envelope;
  std::size_t at = 0;
  envelope.header = json::parse(read_line(at), nullptr, false);
  if (!envelope.header.is_object())
    return base::unexpected(std::string("envelope header is not a JSON object"));
  while (at < text.size()) {
    std::string_view line = read_line(at);
    // A single empty line at the very end is tolerated; an empty line anywhere else fails as an
    // item header.
    if (line.empty() && at >= text.size())
      break;
    EnvelopeItem item;
    item.header = json::parse(line, nullptr, false);
    if (!item.header.is_object() || !item.header.contains("type") ||
        !item.header["type"].is_string())
      return base::unexpected(std::string("envelope item header is not valid"));
    if (item.header.contains("length")) {
      const json& length = item.header["length"];
      // The length must be an unsigned number no larger than the text that remains; at never
      // passes the text size, so the subtraction cannot wrap.
      if (!length.is_number_unsigned() || length.get<std::size_t>() > text.size() - at)
        return base::unexpected(std::string("envelope item length is not valid"));
      const auto n = length.get<std::size_t>();
      item.payload = std::string(text.substr(at, n));
      at += n;
      // At most one newline after a payload of known length is skipped.
      if (at < text.size() && text[at] == '\n')
        ++at;
    } else {
      // Without a length, the payload is the rest of the line.
      item.payload = std::string(read_line(at));
    }
    // The length is removed, so that serialize recomputes it from the payload.
    item.header.erase("length");
    envelope.items.push_back(std::move(item));
  }
  return envelope;
}

Envelope event_envelope(const json& event, const Dsn& dsn) {
  Envelope envelope;
  // The header takes the event's "event_id", or an empty string when the event has none.
  envelope.header = {{"event_id", event.value("event_id", "")},
                     {"dsn", dsn.text},
                     {"sent_at", rfc3339_now()},
                     {"sdk", {{"name", "kestrano.crash"}, {"version", KESTRANO_VERSION}}}};
  // The envelope holds one event item whose payload is the event's JSON.
  envelope.items.push_back({{{"type", "event"}}, dump_text(event)});
  return envelope;
}

}  // namespace kestrano::crash
