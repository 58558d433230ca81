/*
 * Serves viewer-pointer requests by mapping a percentage position on the last captured frame back
 * to virtual-screen coordinates and starting one detached painter thread per pointer. PainterPool
 * caps those threads with an atomic counter. start reserves a place by compare-and-swap, and a
 * RunningSlot moved into the thread's lambda gives the place back when the lambda is destroyed at
 * thread end. The counter sits in a shared_ptr, so each thread keeps it alive on its own.
 */
#include "sharing/pointer.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::sharing {
namespace {

std::string_view system_capturer_target(base::Generation generation) {
  return base::module_target(generation, base::Module::SystemCapturer);
}

// Gives the painter's place back when its thread ends.
class RunningSlot {
 public:
  explicit RunningSlot(std::shared_ptr<std::atomic<std::size_t>> running)
      : running_(std::move(running)) {}
  RunningSlot(const RunningSlot&) = delete;
  RunningSlot& operator=(const RunningSlot&) = delete;
  // The moved-from slot is left empty, so only one slot ever decrements for each reservation.
  RunningSlot(RunningSlot&& other) noexcept : running_(std::move(other.running_)) {}
  ~RunningSlot() {
    if (running_)
      running_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> running_;
};

}  // namespace

std::string debug_form(const GlobalPoint& point) {
  return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

GlobalPoint map_percentages_to_global(std::uint32_t x, std::uint32_t y,
                                      const FrameGeometry& geometry, base::Generation generation) {
  // The product wraps in 32 bits, so huge percentages wrap instead of overflowing. For example,
  // width 960, scale 0.5 and offset_x 960 (rectangle -1920..0) with x = 50 give px 480; then
  // -960·2 + 480·2 = -960, the middle of the rectangle.
  const std::uint32_t px = wrapping_mul_u32(x, geometry.width) / 100;
  const std::uint32_t py = wrapping_mul_u32(y, geometry.height) / 100;
  const double inverse_x = 1.0 / geometry.scale_x;
  const double inverse_y = 1.0 / geometry.scale_y;
  // The offsets are negated as floating-point values, which has no overflow at the lower limit.
  const GlobalPoint point{
      wrapping_add_i32(round_saturating_i32(-static_cast<double>(geometry.offset_x) * inverse_x),
                       round_saturating_i32(static_cast<double>(px) * inverse_x)),
      wrapping_add_i32(round_saturating_i32(-static_cast<double>(geometry.offset_y) * inverse_y),
                       round_saturating_i32(static_cast<double>(py) * inverse_y))};
  base::log_debug(system_capturer_target(generation), "map_percentages_to_global ", x, ",", y,
                  " => ", px, ",", py, " => ", debug_form(point));
  return point;
}

PainterPool::PainterPool(std::size_t limit, Painter painter)
    : limit_(limit),
      painter_(painter ? std::move(painter) : Painter(&osd::paint_viewer_pointer)),
      running_(std::make_shared<std::atomic<std::size_t>>(0)) {}

bool PainterPool::start(std::chrono::steady_clock::time_point start,
                        std::shared_ptr<osd::Win32Osd> osd, std::int32_t x, std::int32_t y) {
  std::size_t running = running_->load();
  // compare_exchange_weak reloads `running` on failure, including spurious failures, and the limit
  // is checked again. Two concurrent calls at limit - 1 therefore cannot both get a place.
  do {
    if (running >= limit_)
      return false;
  } while (!running_->compare_exchange_weak(running, running + 1));

  // Created only after the reservation succeeds, so every slot matches exactly one increment.
  RunningSlot slot(running_);
  try {
    // Each thread gets its own copy of the painter, and the osd pointer keeps the overlay alive
    // for the whole animation.
    std::thread thread([painter = painter_, slot = std::move(slot), start, osd = std::move(osd), x,
                        y]() mutable { painter(start, std::move(osd), x, y); });
    // Nothing ever joins the thread; running() counts down as painters finish.
    thread.detach();
  } catch (const std::system_error&) {
    base::fatal(base::targets::kClient, "failed to spawn thread");
  }
  return true;
}

std::size_t PainterPool::running() const {
  return running_->load();
}

PainterPool& viewer_pointer_painters() {
  // A function-local static is built once on first use, even under concurrent calls, and lives
  // until the process ends.
  static PainterPool pool;
  return pool;
}

Answer show_viewer_pointer(const std::optional<FrameGeometry>& frame_geometry,
                           const std::shared_ptr<osd::Win32Osd>& osd,
                           const protocol::NativeClientViewerPointer& request,
                           PainterPool& painters) {
  // Read at receipt, before any check, and passed to the painter as the animation's start time.
  const auto start = std::chrono::steady_clock::now();
  // Until a capture has succeeded since the last mode change, there is no frame to point into: the
  // answer is OK and nothing is drawn.
  if (!frame_geometry)
    return {};
  base::log_info(base::targets::kClient, "Draw viewer pointer at x:", request.X, " y:", request.Y);
  const GlobalPoint point = map_percentages_to_global(request.X, request.Y, *frame_geometry);
  base::log_debug(base::targets::kClient, "Draw viewer pointer at x:", point.x, " y:", point.y,
                  " (global coordinate system)");
  // A refused request starts no thread; the running count in the log is read afterwards and may
  // already have changed.
  if (!painters.start(start, osd, point.x, point.y)) {
    base::log_warn(base::targets::kClient, "Viewer pointer at x:", point.x, " y:", point.y,
                   " not drawn: ", painters.running(), " are shown already");
    return base::unexpected(std::string(kTooManyViewerPointers));
  }
  return {};
}

}  // namespace kestrano::sharing
