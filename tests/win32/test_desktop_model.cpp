// The test desktop over the desktop model.
#include <map>

#include "test_desktop.h"
#include "win32/sim/desktop.h"
#include "win32/text.h"

namespace kestrano::win32::testing {

namespace {

// Passes each desktop operation straight on to the process-wide sim model; the only state it keeps
// is the mapping from logical process and thread numbers to the model's ids.
class ModelDesktop : public TestDesktop {
 public:
  // The model is reset on both creation and destruction, so each test starts from an empty desktop
  // and leaves none of its windows to the next.
  ModelDesktop() { sim::reset(); }
  ~ModelDesktop() override { sim::reset(); }

  HWND add_window(const TestWindowSpec& spec) override {
    sim::WindowSpec s;
    // Text that to_wide refuses becomes an empty wide string instead of failing the call.
    s.class_name = to_wide(spec.class_name).value_or(WideString());
    s.title = to_wide(spec.title).value_or(WideString());
    s.rect = spec.rect;
    s.style = spec.style;
    s.ex_style = spec.ex_style;
    s.owner = spec.owner;
    s.color = spec.color;
    // Process and thread numbers are looked up in separate maps, so process 1 and thread 1 get
    // their ids independently.
    s.process = id(processes_, spec.process);
    s.thread = id(threads_, spec.thread);
    HWND h = sim::add_window(s);
    windows_.push_back(h);
    return h;
  }
  void move_window(HWND hwnd, RECT rect) override { sim::move_window(hwnd, rect); }
  void raise_window(HWND hwnd) override { sim::raise_window(hwnd); }
  void place_below(HWND hwnd, HWND above) override { sim::place_below(hwnd, above); }
  void set_title(HWND hwnd, std::string_view title) override {
    sim::set_title(hwnd, to_wide(title).value_or(WideString()));
  }
  void set_minimized(HWND hwnd, bool minimized) override { sim::set_minimized(hwnd, minimized); }
  void fill_window(HWND hwnd, std::uint32_t color) override { sim::fill_window(hwnd, color); }
  void set_window_icons(HWND hwnd, HICON big, HICON small) override {
    sim::set_window_icons(hwnd, big, small);
  }
  void close_window(HWND hwnd) override { sim::close_window(hwnd); }
  void settle() override {}

  bool blends_layered_windows() const override { return true; }
  bool has_dwm() const override { return true; }
  bool separate_processes() const override { return true; }

 private:
  // The first lookup of a number stores a new id, and later lookups return it: numbers 0, 3, 0
  // give ids A, B, A.
  static DWORD id(std::map<int, DWORD>& ids, int number) {
    auto it = ids.find(number);
    if (it == ids.end())
      it = ids.emplace(number, sim::new_process_id()).first;
    return it->second;
  }
  std::map<int, DWORD> processes_;
  std::map<int, DWORD> threads_;
};

}  // namespace

std::unique_ptr<TestDesktop> make_test_desktop() {
  return std::make_unique<ModelDesktop>();
}

}  // namespace kestrano::win32::testing
