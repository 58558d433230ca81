/*
 * Builds the shell's log-plugin options from this module's constants, a new value on each call;
 * the per-target entries are keyed by std::string copies of the shared target names.
 */
#include "app/logging.h"

#include "base/log_targets.h"

namespace kestrano::app {

shell::LogPluginOptions log_plugin_options() {
  shell::LogPluginOptions options;
  options.config.global_level = base::Level::Warn;
  options.config.target_levels = {
      {std::string(base::targets::kLibwebrtc), base::Level::Warn},
      {std::string(base::targets::kLivekit), base::Level::Info},
      {std::string(base::targets::kLib), base::Level::Info},
  };
  options.config.to_stdout = true;
  options.config.max_file_size = kMaxLogFileSize;
  options.file_name = std::string(kLogFileName);
  return options;
}

}  // namespace kestrano::app
