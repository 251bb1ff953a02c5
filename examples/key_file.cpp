// SPDX-License-Identifier: MIT
// Encrypts a frame with DES under a key read from a file, so that the key is never written
// into the program nor passed on a command line; a wrong key is detected.
#include <coffer/Coffer.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "example_folder.h"

// DES under the key in the file's first line: a trailing line break (LF or CR LF) is not
// part of the key.
static std::unique_ptr<coffer::TCofferCryptBase> DESFromKeyFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string key;
  std::getline(in, key);
  if (!key.empty() && key.back() == '\r') key.pop_back();
  auto des = std::make_unique<coffer::TCofferCryptIndyDES>();
  des->SetKey(coffer::FromUtf8(key));
  return des;
}

int main() {
  ExampleFolder folder("key-file");
  const std::filesystem::path keyFile = folder / "diary.key";
  const coffer::String diary = (folder / "diary.cofr").u16string();
  std::ofstream(keyFile) << "correct horse battery staple\n";
  const std::u16string secret = u"Met the courier at noon.";

  try {
    coffer::TCoffer box(u"NOTE");
    box.SetText(u"Diary->Date", u"2026-12-16");  // stays readable
    if (box.SetText(u"Diary->Entry", secret)->Encrypt(DESFromKeyFile(keyFile).get()) !=
        coffer::kCryptOK)
      return 1;
    if (box.SaveToFile(diary) != 0) return 1;

    coffer::TCoffer back(u"NOTE");
    if (back.LoadFromFile(diary) != 0) return 1;
    coffer::TCofferFrame* entry = back.FindFrame(u"Diary->Entry");
    std::printf("%s: encrypted=%d\n", coffer::ToUtf8(back.GetText(u"Diary->Date")).c_str(),
                entry->Encrypted);

    coffer::TCofferCryptIndyDES guess;
    guess.SetKey(u"letmein");
    const coffer::TCofferCryptResult wrong = entry->Decrypt(&guess);
    std::printf("with a wrong key: %s\n", wrong == coffer::kCryptOK ? "decrypted?!" : "refused");

    if (entry->Decrypt(DESFromKeyFile(keyFile).get()) != coffer::kCryptOK) return 1;
    const std::u16string text = entry->GetText();
    std::printf("with the key file: %s\n", coffer::ToUtf8(text).c_str());
    return wrong != coffer::kCryptOK && text == secret ? 0 : 1;
  } catch (const coffer::Exception& e) {  // DES needs the system's libcrypto
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
