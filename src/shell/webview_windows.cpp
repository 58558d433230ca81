// Page windows on Windows. The program's pages are hosted in WebView2, whose SDK and runtime this
// build does not have: building a window fails with an error that says so, and the caller carries
// on without the window. With no window ever made, every window operation finds none.
#include "shell/app_core.h"

namespace kestrano::shell {
namespace detail {

base::Result<void, std::string> AppCore::build_window(const WindowOptions& options) {
  if (windows.contains(options.label))
    return base::unexpected("a window with label `" + options.label + "` already exists");
  if (exiting)
    return base::unexpected(std::string("the application is exiting"));
  return base::unexpected(
      std::string("page windows need WebView2, which this build of the program does not include"));
}

void AppCore::destroy_windows() {
  exiting = true;
}

}  // namespace detail

namespace {

base::Result<void, std::string> no_window(const std::string& label) {
  return base::unexpected("no window with label `" + label + "`");
}

}  // namespace

base::Result<void, std::string> PageWindow::set_focus() const {
  return no_window(label_);
}

base::Result<void, std::string> PageWindow::show() const {
  return no_window(label_);
}

base::Result<void, std::string> PageWindow::close() const {
  return no_window(label_);
}

base::Result<std::string, std::string> PageWindow::url() const {
  return base::unexpected(no_window(label_).error());
}

base::Result<std::string, std::string> PageWindow::evaluate_script(std::string) const {
  return base::unexpected(no_window(label_).error());
}

}  // namespace kestrano::shell
