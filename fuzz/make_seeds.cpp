// SPDX-License-Identifier: MIT
// Writes a seed corpus for the fuzz targets: small containers of every format version with
// every content kind, nesting, groups, CRCs, compression and encryption.
#include <coffer/Coffer.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Main looks up Notes, Raw, Album->Title and Album->Artist by these names and uses the result
// without a null check, so a path renamed here must be renamed there too.
void Fill(coffer::TCoffer& box) {
  box.SetText(u"Album->Title", u"Blue Train");
  box.SetTextUTF8(u"Album->Artist", u"J. C.");
  box.SetInteger16(u"Album->Year", 1957);
  box.SetFloat64(u"Album->Rating", 4.5);
  box.SetFloat32(u"Album->Gain", -1.25f);
  box.SetDateTime(u"Album->Added", coffer::EncodeDateTime(2024, 2, 29, 13, 5, 9, 7));
  box.SetGUID(u"Album->Id", coffer::kCofferCryptXORGUID);
  box.SetFileTime(u"Album->Stamp", 0x89ABCDEF, 0x01D9F000);
  box.SetUserDefinedURLLink(u"Home", u"https://example.org/", u"site");
  box.SetCommentByDescription(u"Lyrics", coffer::TLanguageID{'e', 'n', 'g'}, u"la la");
  box.SetTXXXByDescription(u"Mood", u"calm");
  box.SetUFIDByOwnerIdentifier(u"owner", u"ID1");
  // 300 equal bytes give the later Compress call a payload that shrinks well.
  box.SetGEOB(u"Notes", u"text/plain", u"notes.txt", u"liner notes", coffer::TBytes(300, 'n'));
  box.SetBytes(u"Raw", coffer::TBytes{0, 1, 2, 3, 254, 255});
  box.SetIntegerU64(u"Big", 0xFFFFFFFFFFFFFFFFull);
  // The context is set around one frame and put back to 0, so only Grouped is written under group
  // 7.
  box.SetGroupingContext(7);
  box.SetText(u"Grouped", u"in group 7");
  box.SetGroupingContext(0);
  box.SetWriteCRC32ForFrames(true);
}

// Saves to memory first, so a container that fails to save leaves no file behind; an existing seed
// of the same name is overwritten.
bool Write(const std::string& dir, const std::string& name, coffer::TCoffer& box) {
  coffer::TMemoryStream out;
  if (box.SaveToStream(out) != 0) return false;
  std::string path = dir + "/" + name + ".cofr";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(out.Memory(), 1, static_cast<size_t>(out.GetSize()), f);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::error_code error;
  // With the error_code overload a failure does not throw: it shows when Write cannot open its
  // files and the count stays 0.
  std::filesystem::create_directories(dir, error);  // a fresh folder is fine too
  int written = 0;
  // 3 versions x 2 name encodings x 3 stages (plain, compressed, encrypted) give 18 seeds when
  // every write succeeds.
  for (uint8_t version = 1; version <= 3; ++version) {
    for (int utf8 = 0; utf8 < 2; ++utf8) {
      // A new container for each variant, since the stages below change it in place and build on
      // each other: the encrypted seed still holds the compressed frames.
      coffer::TCoffer box(u"EXMP");
      Fill(box);
      box.MajorVersion = version;
      box.FrameNameEncoding = utf8 ? coffer::cffneUTF8 : coffer::cffneUnicode;
      // The container CRC goes with the UTF-8 variants only, while Fill asks for frame CRCs in all
      // of them.
      box.CRC.WriteCRC = utf8 == 1;
      // Every seed its own name: the variants differ in version and in name encoding.
      const std::string variant = "-v" + std::to_string(version) + (utf8 ? "-utf8" : "-utf16");
      // Write's bool adds 1 for a file written and 0 for a failure.
      written += Write(dir, "plain" + variant, box);

      box.FindFrame(u"Notes")->Compress();
      box.FindFrame(u"Album->Title")->Compress();
      written += Write(dir, "compressed" + variant, box);

      coffer::TCofferCryptXOR xorCrypt;
      // The same key as in walk.h, so the fuzz targets can decrypt these frames; change both
      // together.
      xorCrypt.SetKey(u"fuzz-key");
      box.FindFrame(u"Raw")->Encrypt(&xorCrypt);
      coffer::TCofferCryptIndyDES des;
      des.SetKey(u"fuzz-key");
      try {
        box.FindFrame(u"Album->Artist")->Encrypt(&des);
      } catch (const coffer::Exception&) {
        // No crypto library: the XOR frame still makes an encrypted seed.
      }
      // False for version 1, true for 2 and 3.
      box.GlobalEncryptionID = version >= 2;
      written += Write(dir, "encrypted" + variant, box);
    }
  }
  std::printf("%d seeds written to %s\n", written, dir.c_str());
  // A partial corpus still counts as success; only an empty one fails.
  return written > 0 ? 0 : 1;
}
