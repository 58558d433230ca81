// The thumbnail channel: the server asks for small pictures of screens and windows, each fitted
// into a box; the handler answers at once and keeps the list, the next thumbnail update carries
// the pictures as JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "legacy/session_loop.h"
#include "sexpr/parser.h"

namespace kestrano::legacy {

inline constexpr std::string_view kEmptyThumbnailRequest = "Empty `thumbnail` request is received";
inline constexpr std::string_view kInvalidId = "Invalid ID";
inline constexpr std::string_view kInvalidThumbnailWidth = "Invalid width";
inline constexpr std::string_view kInvalidThumbnailHeight = "Invalid height";
// The largest box side accepted: a picture is scaled up to fill its box, so the box bounds the
// memory and time of every request.
inline constexpr std::uint32_t kMaxThumbnailSide = 4096;
// The bounds of one request, which the session loop serves in one go: its items, and the pixels of
// all its boxes together (as many as one box of the largest side). A request beyond them is
// refused as a whole.
inline constexpr std::size_t kMaxThumbnailItems = 64;
inline constexpr std::uint64_t kMaxThumbnailPixels =
    std::uint64_t{kMaxThumbnailSide} * kMaxThumbnailSide;
inline constexpr std::string_view kTooManyThumbnails =
    "Too many thumbnails are requested: at most 64 in one request";
inline constexpr std::string_view kThumbnailsTooLarge =
    "The requested thumbnails are too large: at most 16777216 pixels in one request";
inline constexpr int kThumbnailJpegQuality = 70;

struct ThumbnailRequest {
  enum class Kind : std::uint8_t { Window, Screen };
  Kind kind = Kind::Window;
  std::int64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ThumbnailRequest&, const ThumbnailRequest&) = default;
};

struct ThumbnailImage {
  ThumbnailRequest::Kind kind = ThumbnailRequest::Kind::Window;
  std::int64_t id = 0;
  std::vector<std::uint8_t> jpeg;
};

// The next item of a request as a ThumbnailRequest, none at the end of the list, or the error.
base::Result<std::optional<ThumbnailRequest>, std::string> parse_thumbnail_command(
    sexpr::SexprParser& rest);

// The picture for one request, captured as the session's filter would show it: a screen under a
// strict filter with everything outside the allowed windows white, else whole; a window only when
// the filter allows it. Nothing when no picture could be taken (logged).
std::optional<ThumbnailImage> make_thumbnail(const ThumbnailRequest& request,
                                             const ShareFilter& filter);

class ThumbnailChannel final : public UpdatingChannel {
 public:
  // Keeps the request's items for the next update, in place of any still pending. Refused as a
  // whole: a malformed item, more items or box pixels than the bounds above, or a screen or window
  // that no list of this session offered.
  base::Result<void, std::string> handle_data(SessionContext& context,
                                              sexpr::SexprParser& rest) override;
  // The pictures of the pending requests in one update. Requests wait while no bwlist has come:
  // no picture is taken before the session's filter is known.
  ProducedUpdate produce_update(SessionContext& context) override;

  const std::optional<std::vector<ThumbnailRequest>>& pending() const { return pending_; }

 private:
  std::optional<std::vector<ThumbnailRequest>> pending_;
};

}  // namespace kestrano::legacy
