// SPDX-License-Identifier: MIT
// Walking a frame tree and taking frame paths apart (see coffer/FrameTree.h).
#include "coffer/FrameTree.h"

#include <algorithm>
#include <utility>

namespace coffer {

// Splits paths into steps, builds a frame's path from its parents, and walks a frame tree depth
// first with an explicit stack instead of recursion. A walk starts with one level for the given
// list; each later step enters the frame reported last, then yields the next frame or, if asked,
// the owner of a level just finished. An empty path still gives one empty step.
bool TFramePathSteps::Next(std::u16string_view& Step) {
  if (FDone) return false;
  const size_t pos = FRest.find(kFramePathSeparator);
  if (pos == std::u16string_view::npos) {
    Step = FRest;
    FDone = true;
  } else {
    Step = FRest.substr(0, pos);
    FRest.remove_prefix(pos + kFramePathSeparator.size());
  }
  return true;
}

std::vector<String> SplitFramePath(std::u16string_view Path) {
  std::vector<String> steps;
  TFramePathSteps parts(Path);
  for (std::u16string_view step; parts.Next(step);) steps.emplace_back(step);
  return steps;
}

String FramePath(const TCofferFrame& Frame) {
  String path;
  FramePathInPieces(Frame, [&path](std::u16string_view piece) { path += piece; });
  return path;
}

void FramePathInPieces(const TCofferFrame& Frame,
                       const std::function<void(std::u16string_view)>& Piece) {
  std::vector<const TCofferFrame*> chain;
  // Parents are reached from the inside out, so the chain is collected first and read backwards; a
  // parent that is not a frame casts to null and ends it.
  for (const TCofferFrame* f = &Frame; f != nullptr;
       f = dynamic_cast<const TCofferFrame*>(f->Parent)) {
    chain.push_back(f);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) Piece(kFramePathSeparator);
    Piece((*it)->ID.view());
  }
}

TFrameWalk::TFrameWalk(TCofferFramesBase& List, bool ReportLeaving)
    : FReportLeaving(ReportLeaving) {
  FStack.push_back({nullptr, &List, 0, std::as_const(List).GetFrames().size()});
}

// A list adopted by reference can be one the walk is inside already; entering it again
// would go round for ever.
bool TFrameWalk::ListIsOpen(const std::vector<TCofferFrame*>* frames) const {
  for (const Level& level : FStack)
    if (level.list->Frames == frames) return true;
  return false;
}

bool TFrameWalk::Next() {
  // The frame just visited is entered now, so that SkipSubFrames could still decline it.
  if (FFrame != nullptr && !FLeaving) {
    size_t count = FSkip ? 0 : std::as_const(*FFrame).GetFrames().size();
    if (count > 0 && FFrame->FFramesAreReference && ListIsOpen(FFrame->Frames)) count = 0;
    // Pushed even with a count of 0, so that a leaf or skipped frame still gets its leaving
    // report.
    FStack.push_back({FFrame, FFrame, 0, count});
  }
  FSkip = false;
  while (!FStack.empty()) {
    Level& top = FStack.back();
    const std::vector<TCofferFrame*>& frames = std::as_const(*top.list).GetFrames();
    // The count dates from entry, so frames appended during the walk are not visited; the current
    // size keeps the index in range if the list shrank.
    if (top.next < std::min(top.count, frames.size())) {
      TCofferFrame* frame = frames[top.next++];
      if (frame == nullptr) continue;
      FFrame = frame;
      FDepth = static_cast<int>(FStack.size()) - 1;
      FLeaving = false;
      return true;
    }
    TCofferFrame* owner = top.owner;
    FStack.pop_back();
    if (owner != nullptr && FReportLeaving) {
      FFrame = owner;
      // With the finished level popped, this equals the depth reported on arrival: 0 for a frame
      // of the starting list.
      FDepth = static_cast<int>(FStack.size()) - 1;
      FLeaving = true;
      return true;
    }
  }
  FFrame = nullptr;
  return false;
}

}  // namespace coffer
