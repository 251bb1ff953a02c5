// SPDX-License-Identifier: MIT
// What the frame API shares beyond its classes: the limits a load and an inflation keep to,
// the checks of frame IDs and paths, the date-time text of date frames and the excerpt a
// bounded text read answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "coffer/CofferExport.h"
#include "coffer/CofferTypes.h"
#include "coffer/FrameName.h"

namespace coffer {

// The deepest nesting a load or an open reads unless the container's MaxFrameDepth says
// otherwise. The writer and every tree walk of the library take any depth without
// recursing, so this guards nothing but memory, which grows with the frames a file holds
// whatever their depth: it is generous.
inline constexpr int kMaxFrameDepth = 1000000;

// The most bytes a payload may inflate to in memory, unless the container's MaxInflateSize
// says otherwise: 1 GiB.
inline constexpr int64_t kDefaultMaxInflateSize = int64_t{1} << 30;

// A non-empty ID without NUL characters and without a CR LF pair.
COFFER_EXPORT bool IsValidFrameID(std::u16string_view FrameID);
inline bool IsValidFrameID(const String& FrameID) {
  return IsValidFrameID(std::u16string_view(FrameID));
}
inline bool IsValidFrameID(const char16_t* FrameID) {
  return IsValidFrameID(std::u16string_view(FrameID));
}
inline bool IsValidFrameID(const TFrameName& FrameID) { return IsValidFrameID(FrameID.view()); }
// A "->" path whose every step is a valid frame ID ("A->B"; not "", "A->" or "->B").
COFFER_EXPORT bool IsValidFramePath(const String& FramePath);

// Text of the 23-character date-time layout "YYYY-MM-DDTHH:MM:SS.mmm" and back.
COFFER_EXPORT String EncodeDateTimeText(TDateTime DateTime);
COFFER_EXPORT TDateTime DecodeDateTimeText(const String& Text);
// Calendar helpers shared by the tools built on the library.
COFFER_EXPORT TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute,
                                       int second, int millisecond);
COFFER_EXPORT void DecodeDateTime(TDateTime DateTime, int& year, int& month, int& day, int& hour,
                                  int& minute, int& second, int& millisecond);

// A string of a value read with a bound (TCofferFrame::GetTextExcerpts): its first code
// units and its whole length, so that a value of any size can be shown in part.
struct TTextExcerpt {
  String Head;         // at most the bound asked for, never ending in half a surrogate pair
  int64_t Length = 0;  // the whole string's length in UTF-16 code units
  bool Whole() const { return static_cast<int64_t>(Head.size()) == Length; }
};

}  // namespace coffer
