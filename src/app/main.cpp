// The process entry of kestrano-client.
#include "app/run.h"
#include "client/client.h"
#include "kestrano_pages.h"

int main() {
  kestrano::app::run(
      [](kestrano::shell::AppHandle app, kestrano::async::CancellationToken token,
         kestrano::client::ToClientReceiver to_client,
         kestrano::client::FailureWindowSender failure_window_tx) {
        return kestrano::client::init(std::move(app), std::move(token), std::move(to_client),
                                      std::move(failure_window_tx));
      },
      kestrano::app::program_pages());
}
