// The managed AppState, found through the shell; kept apart from the session's types so that
// these build without the shell.
#include "client/session.h"

namespace kestrano::client {

SharedAppState& app_state(const shell::AppHandle& app) {
  return app.state<SharedAppState>();
}

}  // namespace kestrano::client
