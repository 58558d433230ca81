// The program's whole start-up (app::run) with the session client's double in place of
// client::init, for the test of the started binary while the session client's main function is not
// part of the build. The double takes the start links and does nothing with them.
#include "app/run.h"
#include "client_double.h"
#include "kestrano_pages.h"

int main() {
  kestrano::app::testing::ClientDouble client;
  kestrano::app::run(client.entry(), kestrano::app::program_pages());
}
