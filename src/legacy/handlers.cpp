/*
 * Each call builds a new set of the control, draw and thumbnail channel handlers, each owned
 * through a unique_ptr.
 */
#include "legacy/handlers.h"

#include "legacy/control.h"
#include "legacy/draw.h"
#include "legacy/thumbnail.h"

namespace kestrano::legacy {

ChannelHandlers default_channel_handlers() {
  return ChannelHandlers{std::make_unique<ControlChannel>(), std::make_unique<DrawChannel>(),
                         std::make_unique<ThumbnailChannel>()};
}

}  // namespace kestrano::legacy
