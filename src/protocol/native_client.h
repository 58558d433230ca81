// Envelope kind 7: the native-client messages (client information, share information and the
// consultant's requests to the desktop client).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/message_support.h"

namespace kestrano::protocol {

// Which kind of helper client speaks. Any other int32 number is held and written back as it is.
enum class HelperClientKind : std::int32_t {
  HELPER_CLIENT_KIND_UNSPECIFIED = 0,
  HELPER_CLIENT_KIND_DESKTOP = 1,
  HELPER_CLIENT_KIND_IOS = 2,
};

// One shareable screen or window.
struct DesktopClientShareEntity {
  // The monitor handle of a screen or the window handle of a window, as a signed 64-bit number.
  std::int64_t Identity = 0;
  std::optional<std::string> Title;
  // An AVIF image: the preview of a screen or the icon of a window.
  std::optional<Bytes> Image;
  SpecialFields special_fields;

  bool operator==(const DesktopClientShareEntity&) const = default;
};

struct DesktopClientShareInfo {
  std::vector<DesktopClientShareEntity> Screens;
  std::vector<DesktopClientShareEntity> Windows;
  // How many windows the application filter left out.
  std::uint32_t FilteredWindows = 0;
  SpecialFields special_fields;

  bool operator==(const DesktopClientShareInfo&) const = default;
};

struct NativeClientViewerPointer {
  // Position in percent of the shared image's width and height.
  std::uint32_t X = 0;
  std::uint32_t Y = 0;
  std::optional<std::string> Identity;
  SpecialFields special_fields;

  bool operator==(const NativeClientViewerPointer&) const = default;
};

struct HelperClientInfo {
  HelperClientKind Kind = HelperClientKind::HELPER_CLIENT_KIND_UNSPECIFIED;
  std::string Version;
  std::string Commit;
  std::string BuildTimeUtc;
  std::string Platform;
  Owned<DesktopClientShareInfo> DesktopClient;
  SpecialFields special_fields;

  bool operator==(const HelperClientInfo&) const = default;
};

struct DesktopClientMsg {
  using DesktopClientShareInfoWanted = Member<1, bool>;
  using DesktopClientShareInfo = Member<2, protocol::DesktopClientShareInfo>;
  using DesktopClientShareNothing = Member<3, Unit>;
  using DesktopClientShareScreen = Member<4, std::int64_t>;
  using DesktopClientShareWindow = Member<5, std::int64_t>;
  using DesktopClientShareLastFrame = Member<6, Unit>;
  using DesktopClientShowViewerPointer = Member<7, protocol::NativeClientViewerPointer>;
  using DesktopClientDrawStartMarker = Member<8, Unit>;
  using DesktopClientDrawStartRectangle = Member<9, Unit>;
  using DesktopClientDrawStop = Member<10, Unit>;
  using Msg = std::variant<std::monostate, DesktopClientShareInfoWanted, DesktopClientShareInfo,
                           DesktopClientShareNothing, DesktopClientShareScreen,
                           DesktopClientShareWindow, DesktopClientShareLastFrame,
                           DesktopClientShowViewerPointer, DesktopClientDrawStartMarker,
                           DesktopClientDrawStartRectangle, DesktopClientDrawStop>;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const DesktopClientMsg&) const = default;
};

// Two message fields, not a oneof: both may be present at once.
struct MobileClientMsg {
  Owned<Unit> MobileClientSharePause;
  Owned<Unit> MobileClientShareUnpause;
  SpecialFields special_fields;

  bool operator==(const MobileClientMsg&) const = default;
};

struct NativeClientMsg {
  using HelperClientInfo = Member<1, protocol::HelperClientInfo>;
  using DesktopClientMsg = Member<2, protocol::DesktopClientMsg>;
  using MobileClientMsg = Member<3, protocol::MobileClientMsg>;
  using NativeClientViewerPointer = Member<5, protocol::NativeClientViewerPointer>;
  using Msg = std::variant<std::monostate, HelperClientInfo, DesktopClientMsg, MobileClientMsg,
                           NativeClientViewerPointer>;

  Msg msg;
  SpecialFields special_fields;

  bool operator==(const NativeClientMsg&) const = default;
};

}  // namespace kestrano::protocol
