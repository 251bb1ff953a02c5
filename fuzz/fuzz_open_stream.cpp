// SPDX-License-Identifier: MIT
// Opens a container from a stream (open mode: payloads are windows onto the input), reads
// everything through the windows, deflashes, and saves again.
#include "walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  coffer::TReadMemoryStream source(data, static_cast<int64_t>(size));
  coffer::TCoffer box;
  if (box.OpenStream(source, true) != 0) return 0;
  fuzz::WalkTree(box);
  fuzz::SaveAgain(box);
  box.DeflashAllFrames();
  box.DeCompressAllFrames();
  fuzz::WalkTree(box);
  fuzz::SaveAgain(box);
  return 0;
}
