// The program's handlers of the ctl, draw and thumbnail channels, for the session start.
#pragma once

#include "legacy/session_loop.h"

namespace kestrano::legacy {

ChannelHandlers default_channel_handlers();

}  // namespace kestrano::legacy
