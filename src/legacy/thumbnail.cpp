/*
 * Parses the server's thumbnail requests, bounds their count and total box pixels, checks each
 * identity against what the lists offered, and keeps the whole list as pending. On the scheduler's
 * call, produce_update captures each pending item under the session's filter, fits it into its
 * box, encodes it as JPEG and writes all pictures into one (thumbnail ...) list. A request that
 * fails at any check changes nothing; a picture that cannot be taken is left out of the update.
 */
#include "legacy/thumbnail.h"

#include <utility>

#include "base/log.h"
#include "base/log_targets.h"
#include "capture/capture.h"
#include "capture/window_capturer.h"
#include "image/thumbnail_image.h"
#include "legacy/control.h"
#include "legacy/numbers.h"
#include "legacy/share_capture.h"
#include "sexpr/writer.h"

namespace kestrano::legacy {

namespace {

namespace targets = base::targets;
using base::Generation;

// Turns the parser's text into an owned string and a codec error into its text.
base::Result<std::string, std::string> expect_text(sexpr::SexprParser& parser) {
  auto text = parser.expect_text();
  if (!text)
    return base::unexpected(text.error().to_string());
  return text->str();
}

base::Result<std::uint32_t, std::string> parse_side(sexpr::SexprParser& item,
                                                    std::string_view error) {
  auto text = expect_text(item);
  if (!text)
    return base::unexpected(std::move(text).error());
  // Any failure here, with kMaxThumbnailSide given as the bound, is reported with the caller's
  // width or height text, not the codec's.
  const auto value = parse_unsigned_decimal(*text, kMaxThumbnailSide);
  if (!value)
    return base::unexpected(std::string(error));
  return static_cast<std::uint32_t>(*value);
}

// The id, the width and the height of an item after its kind word, then its end.
base::Result<ThumbnailRequest, std::string> parse_thumbnail_target(sexpr::SexprParser& item,
                                                                   ThumbnailRequest::Kind kind) {
  auto id_text = expect_text(item);
  if (!id_text)
    return base::unexpected(std::move(id_text).error());
  // The identity is signed because it carries a native handle, which capture_for turns back into a
  // monitor or window handle.
  const auto id = parse_signed_decimal(*id_text);
  if (!id)
    return base::unexpected(std::string(kInvalidId));
  auto width = parse_side(item, kInvalidThumbnailWidth);
  if (!width)
    return base::unexpected(std::move(width).error());
  auto height = parse_side(item, kInvalidThumbnailHeight);
  if (!height)
    return base::unexpected(std::move(height).error());
  // Any word after the height refuses the item.
  if (auto end = item.expect_end(); !end)
    return base::unexpected(end.error().to_string());
  return ThumbnailRequest{kind, *id, *width, *height};
}

// The reverse of the kind words accepted by parse_thumbnail_command.
std::string_view kind_word(ThumbnailRequest::Kind kind) {
  return kind == ThumbnailRequest::Kind::Screen ? "screen" : "window";
}

capture::CaptureResult capture_for(const ThumbnailRequest& request, const ShareFilter& filter) {
  // The identity has already passed check_offered in handle_data, so only an offered screen or
  // window becomes a handle here.
  const auto handle = static_cast<std::intptr_t>(request.id);
  if (request.kind == ThumbnailRequest::Kind::Screen)
    return capture_shared(screen_capturer(reinterpret_cast<HMONITOR>(handle), filter.strict),
                          filter);
  // A window that yields no capturer is reported as a capture error, which make_thumbnail logs and
  // skips.
  auto capturer = capture::new_window_capturer(reinterpret_cast<HWND>(handle), Generation::Legacy);
  if (!capturer)
    return base::unexpected(capture::CaptureError(capturer.error()));
  return capture_shared(capture::SystemCapturer::window(*capturer), filter);
}

}  // namespace

base::Result<std::optional<ThumbnailRequest>, std::string> parse_thumbnail_command(
    sexpr::SexprParser& rest) {
  auto item = rest.next_subexpr();
  if (!item)
    return base::unexpected(item.error().to_string());
  // No further item means the end of the request, e.g. after "(screen 65537 320 200) (window 42
  // 160 100)".
  if (!item->has_value())
    return std::optional<ThumbnailRequest>();
  sexpr::SexprParser& parser = **item;
  auto kind = expect_text(parser);
  if (!kind)
    return base::unexpected(std::move(kind).error());
  ThumbnailRequest::Kind parsed_kind;
  // Any other kind word, e.g. "desk", fails with "Unknown command `desk`".
  if (*kind == "window")
    parsed_kind = ThumbnailRequest::Kind::Window;
  else if (*kind == "screen")
    parsed_kind = ThumbnailRequest::Kind::Screen;
  else
    return base::unexpected("Unknown command `" + *kind + "`");
  auto request = parse_thumbnail_target(parser, parsed_kind);
  if (!request)
    return base::unexpected(std::move(request).error());
  return std::optional<ThumbnailRequest>(*request);
}

std::optional<ThumbnailImage> make_thumbnail(const ThumbnailRequest& request,
                                             const ShareFilter& filter) {
  auto captured = capture_for(request, filter);
  // A capture error, an empty capture and a failed encoding each give no picture; the first two
  // are logged.
  if (!captured) {
    base::log_warn(targets::kClient25Thumbnail,
                   "Error while capturing thumbnail: ", captured.error().text(),
                   ", ignoring it...");
    return std::nullopt;
  }
  if (!captured->has_value()) {
    base::log_warn(targets::kClient25Thumbnail,
                   "Could not capture the thumbnail image, ignoring it...");
    return std::nullopt;
  }
  const image::RgbaImage& image = (*captured)->image;
  // The request only bounds the size: the picture is resized to the width and height that
  // fit_into_box picks for that box.
  const auto [width, height] =
      image::fit_into_box(image.width, image.height, request.width, request.height);
  const image::RgbaImage scaled = image::resize_box(image, width, height);
  auto jpeg = image::encode_jpeg(scaled, kThumbnailJpegQuality);
  if (!jpeg)
    return std::nullopt;
  return ThumbnailImage{request.kind, request.id, std::move(*jpeg)};
}

base::Result<void, std::string> ThumbnailChannel::handle_data(SessionContext& context,
                                                              sexpr::SexprParser& rest) {
  base::log_info(targets::kClient25Thumbnail, "Received `(thumbnail ...)` from legacy server");
  // Collected locally so that pending_ is only replaced once the whole message has been read and
  // checked.
  std::vector<ThumbnailRequest> requests;
  std::uint64_t pixels = 0;
  for (;;) {
    auto request = parse_thumbnail_command(rest);
    if (!request)
      return base::unexpected(std::move(request).error());
    if (!request->has_value())
      break;
    // Every picture is captured, scaled and encoded on the session-loop thread, which serves
    // nothing else meanwhile: a request is bounded before anything of it is kept.
    if (requests.size() == kMaxThumbnailItems)
      return base::unexpected(std::string(kTooManyThumbnails));
    // The product of two 32-bit sides always fits in 64 bits. Sixty-four 512x512 boxes total
    // exactly 16777216 pixels and pass, since only a larger total is refused; two 4096x4096 boxes
    // are refused.
    pixels += std::uint64_t{(*request)->width} * (*request)->height;
    if (pixels > kMaxThumbnailPixels)
      return base::unexpected(std::string(kThumbnailsTooLarge));
    requests.push_back(**request);
  }
  // A request with no items is an error, not a way to clear the pending list.
  if (requests.empty())
    return base::unexpected(std::string(kEmptyThumbnailRequest));
  // The same rule as for a share: only what a list of this session offered.
  for (const ThumbnailRequest& request : requests) {
    // The first identity not offered fails the whole request as check_offered reported it, and
    // pending_ stays as it was.
    if (auto offered =
            check_offered(context, request.kind == ThumbnailRequest::Kind::Screen, request.id);
        !offered)
      return offered;
  }
  // Replaces any earlier request that has not yet been answered by an update.
  pending_ = std::move(requests);
  return {};
}

ProducedUpdate ThumbnailChannel::produce_update(SessionContext& context) {
  // Pending requests are kept, not dropped, while no filter has arrived.
  if (!pending_ || !context.filter)
    return ProducedUpdate::nothing();
  // Taken out before capturing, so each request is answered once even if every picture fails.
  const std::vector<ThumbnailRequest> requests = std::move(*pending_);
  pending_.reset();
  sexpr::BufferSink out;
  auto written = sexpr::write_list(out, [&](sexpr::ListState& list) {
    list.word("thumbnail");
    for (const ThumbnailRequest& request : requests) {
      auto picture = make_thumbnail(request, *context.filter);
      if (!picture)
        continue;
      list.list([&](sexpr::ListState& item) {
        item.word(kind_word(picture->kind));
        item.integer(picture->id);
        item.blob(picture->jpeg);
      });
    }
  });
  (void)written;  // writing into memory does not fail
  // Sent even when no picture could be taken, as a bare (thumbnail) list.
  return ProducedUpdate::update(out.take());
}

}  // namespace kestrano::legacy
