// The process entry of kestrano-client.
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/desktop_scene.h"
#include "app/run.h"
#include "client/client.h"
#include "kestrano_pages.h"

int main() {
#if defined(__GLIBC__)
  // A shared screen allocates frame-sized buffers (8 MB for 1920 x 1080) several times a second.
  // By default glibc maps each from the kernel and returns it when it is freed, so every frame
  // pays for fresh pages, most of a core on a small machine; kept in the heap, they are reused.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  // Linux only: the desktop model behind the Win32 calls takes the scene named in the
  // environment, if any, before anything looks at the desktop.
  if (auto scene = kestrano::app::load_desktop_scene_from_environment(); !scene) {
    std::fprintf(stderr, "%s\n", scene.error().c_str());
    return 1;
  }
  kestrano::app::run(
      [](kestrano::shell::AppHandle app, kestrano::async::CancellationToken token,
         kestrano::client::ToClientReceiver to_client,
         kestrano::client::FailureWindowSender failure_window_tx) {
        return kestrano::client::init(std::move(app), std::move(token), std::move(to_client),
                                      std::move(failure_window_tx));
      },
      kestrano::app::program_pages());
}
