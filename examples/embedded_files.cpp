// SPDX-License-Identifier: MIT
// Files embedded in a container with their name, MIME type and description, listed and
// extracted again byte for byte.
#include <coffer/Coffer.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "example_folder.h"

static std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int main() {
  ExampleFolder folder("embedded");
  std::filesystem::create_directory(folder / "in");
  std::filesystem::create_directory(folder / "out");
  struct Attachment {
    const char* file;
    const char16_t* mime;
    const char16_t* description;
    std::string content;
  } attachments[] = {
      {"booklet.txt", u"text/plain", u"Liner notes", "Recorded 15 September 1957.\n"},
      {"cover.bin", u"application/octet-stream", u"Front cover", std::string("\x89PNG\0\r\n", 7)},
  };

  coffer::TCoffer box(u"ALBM");
  coffer::TCofferFrame* extras = box.FrameExistsOrAdd(u"Album->Extras");
  for (const Attachment& a : attachments) {
    const std::filesystem::path source = folder / "in" / a.file;
    std::ofstream(source, std::ios::binary) << a.content;
    // The stored name is the file's name without its folder.
    extras->AddFrame(u"File")->SetGEOBFromFile(source.u16string(), a.mime, coffer::FromUtf8(a.file),
                                               a.description);
  }
  const coffer::String archive = (folder / "album.cofr").u16string();
  if (box.SaveToFile(archive) != 0) return 1;

  coffer::TCoffer back(u"ALBM");
  if (back.LoadFromFile(archive) != 0) return 1;
  int same = 0;
  coffer::ForEachFrame(back, [&](coffer::TCofferFrame& frame) {
    if (frame.FrameType != coffer::cfftBinaryGEOB) return;
    coffer::String mime, name, description;
    frame.GetGEOBStream(mime, name, description);  // the header; the object is not read yet
    // Never trust a stored name as a path: keep its last component only.
    const std::filesystem::path target =
        folder / "out" / coffer::ToUtf8(coffer::ExtractFileName(name));
    if (frame.GetGEOBToFile(target.u16string(), mime, name, description) == nullptr) return;
    const std::string bytes = Slurp(target);
    std::printf("%s: %s (%s, %zu bytes): %s\n", coffer::ToUtf8(coffer::FramePath(frame)).c_str(),
                coffer::ToUtf8(name).c_str(), coffer::ToUtf8(mime).c_str(), bytes.size(),
                coffer::ToUtf8(description).c_str());
    same += bytes == Slurp(folder / "in" / coffer::ToUtf8(name));
  });
  std::printf("%d of %zu files extracted unchanged\n", same, std::size(attachments));
  return same == static_cast<int>(std::size(attachments)) ? 0 : 1;
}
