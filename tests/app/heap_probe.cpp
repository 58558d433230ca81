// What a started program holds, asked from inside it: a library that the whole-session tests load
// into the program with LD_PRELOAD (program_session.h, held_memory()). The resident size that
// /proc shows counts what the allocator keeps after the program has freed it: glibc keeps freed
// memory in its arenas (one per thread that allocated, up to eight per core) until it is trimmed,
// so the same session looks larger on a machine with more cores. The probe answers with the bytes
// that the program's allocations hold (glibc's count over all its arenas, or the sanitizer
// allocator's count of the bytes in use without its quarantine), with the resident size, and with
// the resident size after the allocator was asked to give back what it can.
//
// It serves only the process whose name KESTRANO_HEAP_PROBE_PROGRAM gives (the preload reaches
// every process that the program's start runs): a thread of its own waits on the FIFO
// $KESTRANO_HEAP_PROBE/request, and for each opening of it writes one JSON line to
// $KESTRANO_HEAP_PROBE/answer (written whole under another name, then renamed). The allocator is
// asked only from that thread, never from a signal handler.
//
// It is built without the sanitizers: the program built with them loads it with the option
// verify_asan_link_order=0, and the processes built without them load it as it is.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  return -1;
}

// glibc's arenas, as malloc_info lists them.
long arena_count() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out)
    return -1;
  malloc_info(0, out);
  std::fclose(out);
  long count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
    ++count;
  std::free(text);
  return count;
}

std::string measure() {
  using Count = std::size_t (*)();
  using Purge = void (*)();
  // Found when the program runs with the sanitizers, whose allocator then serves every malloc.
  const auto sanitizer_bytes =
      reinterpret_cast<Count>(dlsym(RTLD_DEFAULT, "__sanitizer_get_current_allocated_bytes"));
  const auto sanitizer_purge =
      reinterpret_cast<Purge>(dlsym(RTLD_DEFAULT, "__sanitizer_purge_allocator"));
  const long rss_kb = status_kb("VmRSS");
  const struct mallinfo2 info = mallinfo2();
  const std::size_t allocated =
      sanitizer_bytes ? sanitizer_bytes() : info.uordblks + info.hblkhd;
  const long arenas = arena_count();
  if (sanitizer_purge)
    sanitizer_purge();
  malloc_trim(0);
  const long trimmed_rss_kb = status_kb("VmRSS");
  char line[512];
  std::snprintf(line, sizeof line,
                "{\"allocated\":%zu,\"allocator\":\"%s\",\"arenas\":%ld,\"arena_bytes\":%zu,"
                "\"free_in_arenas\":%zu,\"mmapped\":%zu,\"rss_kb\":%ld,\"trimmed_rss_kb\":%ld}\n",
                allocated, sanitizer_bytes ? "sanitizer" : "glibc", arenas, info.arena,
                info.fordblks, info.hblkhd, rss_kb, trimmed_rss_kb);
  return line;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

void serve(std::string dir) {
  const std::string request = dir + "/request";
  const std::string part = dir + "/answer.part";
  const std::string answer = dir + "/answer";
  for (;;) {
    // Blocks until the test opens the FIFO for writing; the request ends when it closes it.
    const int in = ::open(request.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    char buffer[64];
    while (::read(in, buffer, sizeof buffer) > 0) {
    }
    ::close(in);
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
      return;
    write_all(out, measure());
    ::close(out);
    if (::rename(part.c_str(), answer.c_str()) != 0)
      return;
  }
}

__attribute__((constructor)) void start_probe() {
  const char* dir = std::getenv("KESTRANO_HEAP_PROBE");
  const char* program = std::getenv("KESTRANO_HEAP_PROBE_PROGRAM");
  if (!dir || !program || std::strcmp(program_invocation_short_name, program) != 0)
    return;
  std::thread(serve, std::string(dir)).detach();
}

}  // namespace
