// SPDX-License-Identifier: MIT
// Exercises every reader of a frame tree: each getter, decompression, decryption with a
// fixed key, and saving again. Shared by the fuzz targets.
#pragma once

#include <coffer/Coffer.h>

#include <memory>

namespace fuzz {

inline void TouchFrame(coffer::TCofferFrame& f) {
  std::u16string a, b, c;
  coffer::TLanguageID lang{};
  uint32_t lo = 0, hi = 0;
  (void)f.GetText();
  (void)f.GetTextInformation(a);
  (void)f.GetTextInformationLan(lang, a);
  (void)f.GetUserDefinedURLLink(a);
  (void)f.GetUFID(a);
  (void)f.GetInteger();
  (void)f.GetIntegerU();
  (void)f.GetInteger64();
  (void)f.GetFloat();
  (void)f.GetDateTime();
  (void)f.GetFileTime(lo, hi);
  (void)f.GetGUID();
  // The typed read, bounded as the programs bound their previews.
  (void)coffer::ReadFrameValue(f, 64);
  (void)f.GetBytes();
  (void)f.GetGEOB(a, b, c);
  if (auto s = f.GetGEOBStream(a, b, c)) (void)s->GetSize();
  if (auto s = f.GetStream()) (void)s->GetSize();
  (void)f.CalculateCRC32();
  coffer::TMemoryStream inflated;
  (void)f.DeCompressToStream(inflated);
  if (f.Encrypted) {
    coffer::TCofferCryptXOR xorCrypt;
    xorCrypt.SetKey(u"fuzz-key");
    coffer::TMemoryStream plain;
    (void)f.DecryptToStream(&xorCrypt, &plain);
    coffer::TCofferCryptIndyDES des;
    des.SetKey(u"fuzz-key");
    try {
      (void)f.DecryptToStream(&des, &plain);
    } catch (const coffer::Exception&) {
      // No crypto library on this machine.
    }
  }
}

// The whole tree; the library's walk keeps its own stack, as a hostile file may nest deeply.
inline void WalkTree(coffer::TCofferFramesBase& root) { coffer::ForEachFrame(root, TouchFrame); }

inline void SaveAgain(coffer::TCoffer& box) {
  coffer::TMemoryStream out;
  (void)box.SaveToStream(out, false, true);
  coffer::TCoffer back;
  (void)back.LoadFromMemory(out.Memory(), out.GetSize());
}

}  // namespace fuzz
