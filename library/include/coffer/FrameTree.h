// SPDX-License-Identifier: MIT
// Walking a frame tree and taking frame paths apart.
//
// A walk is iterative: it keeps its own stack on the heap, so a tree of any depth (a hostile
// file's, or one built in memory) costs no call stack.
//
// Error channels: nothing here raises of its own; an exception from a visitor ends the walk
// and reaches the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "coffer/CofferExport.h"
#include "coffer/CofferFrames.h"
#include "coffer/CofferTypes.h"

namespace coffer {

// ---- Paths ------------------------------------------------------------------------------

// Joins the steps of a path: "Album->Track->Title".
inline constexpr std::u16string_view kFramePathSeparator = u"->";

// The steps of a path, one by one and without allocating. Empty steps are kept ("A->" is
// "A" and ""); an empty path is one empty step.
class COFFER_EXPORT TFramePathSteps {
 public:
  explicit TFramePathSteps(std::u16string_view Path) : FRest(Path) {}
  // The next step into Step; false when there is none left.
  bool Next(std::u16string_view& Step);

 private:
  std::u16string_view FRest;  // what follows the last step handed out
  bool FDone = false;
};

// Every step of Path at once (see TFramePathSteps).
COFFER_EXPORT std::vector<String> SplitFramePath(std::u16string_view Path);
// The path of Frame from the top of its tree: its ID and its ancestors' IDs joined by "->".
COFFER_EXPORT String FramePath(const TCofferFrame& Frame);
// The same path handed to Piece name by name and separator by separator, never built whole:
// a path of long names costs nothing more than the names.
COFFER_EXPORT void FramePathInPieces(const TCofferFrame& Frame,
                                     const std::function<void(std::u16string_view)>& Piece);

// ---- Walks ------------------------------------------------------------------------------

// What a visitor asks of the walk after it has seen a frame.
enum TFrameWalkAction : uint8_t {
  fwaContinue = 0,       // go on, into the frame's sub-frames first
  fwaSkipSubFrames = 1,  // go on, but pass over the frame's sub-frames
  fwaStop = 2,           // end the walk now
};

// A depth-first walk, step by step: every frame below the starting list, in list order, each
// frame before its sub-frames. With ReportLeaving, every frame visited is met a second time
// (Leaving() true) after its sub-frames, or right after its first visit when it has none or
// they are skipped: enough for sizes that sum up from the leaves.
//
// A list's frame count is taken when the walk enters it, and a list that shrank meanwhile is
// left at its new end: frames added while walking are not visited. A visitor may change
// frames and payloads but must not free a frame the walk has yet to leave (collect them,
// then delete after the walk), except the frame it is leaving. Empty slots of a query result
// are passed over, and a list adopted by reference that the walk is already inside is not
// entered again.
class COFFER_EXPORT TFrameWalk {
 public:
  explicit TFrameWalk(TCofferFramesBase& List, bool ReportLeaving = false);

  // Moves to the next step; false once the walk is over.
  bool Next();
  // The frame of the current step (valid after Next() returned true).
  TCofferFrame& Frame() const { return *FFrame; }
  // 0 for the frames of the starting list, 1 for their sub-frames, and so on.
  int Depth() const { return FDepth; }
  // The current step leaves Frame() after its sub-frames (only with ReportLeaving).
  bool Leaving() const { return FLeaving; }
  // The sub-frames of the frame just visited are passed over.
  void SkipSubFrames() { FSkip = true; }

 private:
  struct Level {
    TCofferFrame* owner;  // the frame whose sub-frames these are; none for the start
    TCofferFramesBase* list;
    size_t next;   // index of the next frame to visit
    size_t count;  // frame count when the walk entered the list
  };
  bool ListIsOpen(const std::vector<TCofferFrame*>* frames) const;

  std::vector<Level> FStack;
  TCofferFrame* FFrame = nullptr;
  int FDepth = 0;
  bool FReportLeaving;
  bool FLeaving = false;
  bool FSkip = false;
};

namespace detail {
template <class F, class... Args>
TFrameWalkAction ActionOf(F& f, Args&&... args) {
  using Result = std::invoke_result_t<F&, Args...>;
  static_assert(std::is_void_v<Result> || std::is_same_v<Result, TFrameWalkAction>,
                "a visitor returns nothing or a TFrameWalkAction");
  if constexpr (std::is_void_v<Result>) {
    f(std::forward<Args>(args)...);
    return fwaContinue;
  } else {
    return f(std::forward<Args>(args)...);
  }
}
template <class Visit>
TFrameWalkAction CallVisitor(Visit& visit, TCofferFrame& frame, int depth) {
  if constexpr (std::is_invocable_v<Visit&, TCofferFrame&, int>)
    return ActionOf(visit, frame, depth);
  else
    return ActionOf(visit, frame);
}
}  // namespace detail

// Calls Visit for every frame below List, depth first, each frame before its sub-frames.
// Visit takes (TCofferFrame&) or (TCofferFrame&, int Depth) and returns nothing or a
// TFrameWalkAction. Returns false when Visit stopped the walk.
template <class Visit>
bool ForEachFrame(TCofferFramesBase& List, Visit&& visit) {
  TFrameWalk walk(List);
  while (walk.Next()) {
    const TFrameWalkAction action = detail::CallVisitor(visit, walk.Frame(), walk.Depth());
    if (action == fwaStop) return false;
    if (action == fwaSkipSubFrames) walk.SkipSubFrames();
  }
  return true;
}

// The same walk with a second call, Leave(frame, depth), after each frame's sub-frames; a
// frame whose Enter skipped its sub-frames is left right away, one that stopped the walk is
// not left.
template <class Enter, class Leave>
bool ForEachFrame(TCofferFramesBase& List, Enter&& enter, Leave&& leave) {
  TFrameWalk walk(List, true);
  while (walk.Next()) {
    if (walk.Leaving()) {
      leave(walk.Frame(), walk.Depth());
      continue;
    }
    const TFrameWalkAction action = detail::CallVisitor(enter, walk.Frame(), walk.Depth());
    if (action == fwaStop) return false;
    if (action == fwaSkipSubFrames) walk.SkipSubFrames();
  }
  return true;
}

}  // namespace coffer
