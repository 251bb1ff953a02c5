// SPDX-License-Identifier: MIT
// An IStream over a frame's payload, handed out by the stream members. It names the frame by
// handle and looks up the frame's current payload on every call: setters, transforms,
// Deflash and the byte hand-out replace the payload object, and the frame may be gone.
#pragma once

#include <windows.h>

#include <objidl.h>

#include "coffer/FrameHandle.h"

namespace coffer::com {

// A new view at position 0 with one reference for the caller.
IStream* CreateFrameStreamView(const TFrameHandle& frame);

// The frame behind a stream when it is a view of this server; nullptr otherwise.
TCofferFrame* FrameOfView(IStream* stream);

// Whether handing stream to frame as its data source would make the frame read itself: the
// stream is a view of the frame, or of a frame whose data comes from such a view, and so on.
bool ViewLeadsTo(IStream* stream, const TCofferFrame& frame);

}  // namespace coffer::com
