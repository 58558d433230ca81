// The reader of a desktop control FIFO, whose lines are the customer's hand and eyes
// (src/app/desktop_scene.h lists the commands): shared by the desktop model's scene and by
// kestrano_x11_window, which carries the same commands out on an X display.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrano::app {

// Reads the FIFO until the process ends and hands each whole line, without its newline, to `run`,
// in order. The FIFO is opened for reading and writing, so it always has a writer and the reader
// never sees its end: closing and opening it again after each writer would leave a moment without
// a reader, in which a writer that has just opened it gets a broken pipe. Each writer writes whole
// lines, one write each. False when the FIFO cannot be opened or a read fails.
template <class Run>
bool read_control_lines(const std::string& fifo, Run&& run) {
  const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string pending;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      run(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::close(fd);
  return false;
}

}  // namespace kestrano::app
