// SPDX-License-Identifier: MIT
// A container with a large payload, opened instead of loaded: the payload stays in the file
// and is read only where it is asked for, so memory grows with the number of frames, not
// with the size of the file.
#include <coffer/Coffer.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "example_folder.h"

int main() {
  ExampleFolder folder("open-large");
  const coffer::String samples = (folder / "samples.raw").u16string();
  const coffer::String archive = (folder / "archive.cofr").u16string();
  constexpr int64_t kBlock = 1 << 20, kBlocks = 64;  // 64 MiB, block i filled with byte i

  {
    coffer::TFileStream out(samples, coffer::fmCreate);
    std::vector<uint8_t> block(kBlock);
    for (int64_t i = 0; i < kBlocks; ++i) {
      block.assign(kBlock, static_cast<uint8_t>(i));
      out.WriteBuffer(block.data(), kBlock);
    }
  }

  // A virtual frame is a window onto the file: the save copies it a block at a time.
  coffer::TCoffer box(u"RECS");
  box.SetText(u"Recording->Title", u"Night sky, 64 MiB");
  coffer::TCofferFrame* data =
      box.FrameExistsOrAdd(u"Recording")->AddFrameFromFile(u"Samples", samples, true);
  data->CRCWrite = true;
  if (int rc = box.SaveToFile(archive); rc != 0) {
    std::fprintf(stderr, "save: %s\n", coffer::ToUtf8(coffer::ResultCodeToText(rc)).c_str());
    return 1;
  }

  coffer::TCoffer opened(u"RECS");
  if (int rc = opened.OpenFile(archive); rc != 0) {
    std::fprintf(stderr, "open: %s\n", coffer::ToUtf8(coffer::ResultCodeToText(rc)).c_str());
    return 1;
  }
  coffer::TCofferFrame* frame = opened.FindFrame(u"Recording->Samples");
  if (frame == nullptr || !frame->Stream.IsWindow()) {
    std::fprintf(stderr, "the payload should have stayed in the file\n");
    return 1;
  }
  std::printf("%s: %lld bytes in the file, read in place\n",
              coffer::ToUtf8(coffer::FramePath(*frame)).c_str(),
              static_cast<long long>(frame->StoredSize()));

  // One byte from the middle: only that part of the file is read.
  std::unique_ptr<coffer::TStream> window = frame->GetStream();
  uint8_t byte = 0;
  window->Seek(42 * kBlock + 7, coffer::soBeginning);
  window->ReadBuffer(&byte, 1);
  std::printf("byte at 42 MiB + 7: %d\n", byte);

  // The CRC check streams the payload through once, front to back.
  const coffer::TCofferCRCReport crcs = opened.CheckCRCs();
  std::printf("CRCs checked: %lld, %s\n", static_cast<long long>(crcs.FramesChecked),
              crcs.Valid() ? "all valid" : "MISMATCH");
  return byte == 42 && crcs.FramesChecked == 1 && crcs.Valid() ? 0 : 1;
}
