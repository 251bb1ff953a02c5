// SPDX-License-Identifier: MIT
// A frame's content for reading, whatever seals its payload: one way for every program to
// show a sealed value, in bounded memory.
//
// OpenFrameContent answers a stream of the frame's payload as its typed getters read it:
// decrypted with Keys' object for the method the frame's record names, then inflated. An
// encrypted payload is decrypted when the stream is made, into memory or, when large, a
// nameless temporary file (an authenticated cipher must check the whole payload before it
// shows a byte of it). A compressed payload is inflated as the stream is read, a block at a
// time; reading (or measuring) past the container's MaxInflateSize raises coffer::Exception,
// and so does a payload whose zlib data is damaged, so that no reader is ever shown bytes
// the file does not hold. Seeking backwards inflates again from the start.
//
// The stream of a payload that is not encrypted reads it through a window that raises once
// the frame is gone or holds another payload; a decrypted one is the stream's own.
#pragma once

#include <memory>
#include <string>

#include "coffer/CofferExport.h"
#include "coffer/CofferKeyRing.h"
#include "coffer/platform/stream.h"

namespace coffer {

class TCofferFrame;

// nullptr, with Problem in words, when the frame is encrypted and Keys has no key or no
// class for its method, or decryption fails ("wrong key or damaged data"). An empty payload
// gives an empty stream. Keys may be nullptr for a frame that is not encrypted.
COFFER_EXPORT std::unique_ptr<TStream> OpenFrameContent(TCofferFrame& Frame, TCofferKeyRing* Keys,
                                                        std::string& Problem);

}  // namespace coffer
