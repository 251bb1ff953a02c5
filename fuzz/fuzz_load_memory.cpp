// SPDX-License-Identifier: MIT
// Loads a container from a memory block (load mode, CRC validated), then reads, transforms
// and saves everything in it.
#include "walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  coffer::TCoffer box;
  box.CRC.CRCStatusScan = coffer::cfcrcssValidate;
  if (box.LoadFromMemory(data, static_cast<int64_t>(size)) != 0) return 0;
  fuzz::WalkTree(box);
  box.DeCompressAllFrames();
  fuzz::WalkTree(box);
  fuzz::SaveAgain(box);
  return 0;
}
