// SPDX-License-Identifier: MIT
// What each kind of frame is: the format's name for it and one for people, the family of
// values it holds, and for numbers their width and sign. Programs and the library's own
// queries take these facts from here rather than listing kinds of their own.
//
// Error channels: nothing here raises.
#pragma once

#include <cstdint>
#include <span>

#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"

namespace coffer {

// The families of values, whatever their width or encoding.
enum class TFrameFamily : uint8_t {
  kNone,      // cfftUnknown and custom kinds: bytes with no meaning the library knows
  kText,      // texts, with or without a description, language code or owner; URLs
  kInteger,   // signed and unsigned integers
  kFloat,     // 32- and 64-bit floats
  kDateTime,  // a calendar date-time, stored as text
  kFileTime,  // a UTC file time: 100-ns ticks since 1601-01-01
  kGUID,      // 16 bytes
  kBytes,     // raw bytes or a whole stream
  kFile,      // an embedded file with its MIME type, file name and description
};

struct TFrameKind {
  uint8_t type;         // the frame type byte (TCofferFrameType for the known kinds)
  const char* name;     // as the format names it: "cfftInteger16"; "custom type" if unknown
  const char* title;    // for people: "int16"; "custom" for a type byte beyond the known
  TFrameFamily family;  // kNone for custom kinds
  uint8_t width;        // bytes of a fixed-width value; 0 when the payload's size decides
  bool isSigned;        // integers: whether the kind holds negative values
  // The names of the strings a text kind (or an embedded file's header) holds, in the order
  // stored: {"description", "text"}, ...; empty for any other kind.
  std::span<const char* const> parts = {};
};

// The facts of a type byte; a byte beyond the known kinds is a custom kind (family kNone).
COFFER_EXPORT TFrameKind FrameKind(uint8_t type);
// Every known kind, in the order of its type byte (FrameKinds()[t].type == t).
COFFER_EXPORT std::span<const TFrameKind> FrameKinds();

}  // namespace coffer
