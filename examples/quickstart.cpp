// SPDX-License-Identifier: MIT
// Builds a small frame tree in memory, saves it, reads it back and queries it.
#include <coffer/Coffer.h>

#include <cstdio>
#include <string>

using coffer::FromUtf8;
using coffer::ToUtf8;

int main() {
  coffer::TCoffer box(u"EXMP");

  // Typed values at nested paths: missing frames along a path are created.
  box.SetText(u"Album->Title", u"Blue Train");
  box.SetInteger16(u"Album->Year", 1957);
  box.SetFloat64(u"Album->Rating", 4.5);
  box.SetDateTime(u"Album->Added", coffer::EncodeDateTime(2024, 2, 29, 13, 5, 9, 7));
  box.SetGUID(u"Album->Id", coffer::TGUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}});
  box.SetUserDefinedURLLink(u"Album->Home", u"https://example.org/", u"label");

  // A small table: Person records with Name and Age fields.
  const char* names[] = {"Ann", "Bob", "Cyd", "Dee"};
  const int ages[] = {30, 41, 30, 25};
  for (int i = 0; i < 4; ++i) {
    coffer::TCofferFrame* person = box.AddFrame(u"Person");
    person->SetText(u"Name", FromUtf8(names[i]));
    person->SetInteger32(u"Age", ages[i]);
  }

  // Save to memory and read it back in load mode.
  coffer::TMemoryStream image;
  int rc = box.SaveToStream(image);
  if (rc != 0) {
    std::fprintf(stderr, "save failed: %s\n", ToUtf8(coffer::ResultCodeToText(rc)).c_str());
    return 1;
  }
  coffer::TCoffer copy(u"EXMP");
  rc = copy.LoadFromMemory(image.Memory(), image.GetSize());
  if (rc != 0) {
    std::fprintf(stderr, "load failed: %s\n", ToUtf8(coffer::ResultCodeToText(rc)).c_str());
    return 1;
  }

  std::printf("container: %lld bytes, %lld top-level frames\n", static_cast<long long>(copy.Size),
              static_cast<long long>(copy.FrameCount()));
  std::printf("title:  %s\n", ToUtf8(copy.GetText(u"Album->Title")).c_str());
  std::printf("year:   %d\n", copy.GetInteger16(u"Album->Year"));
  std::printf("rating: %g\n", copy.GetFloat64(u"Album->Rating"));
  std::printf("added:  %s\n",
              ToUtf8(coffer::EncodeDateTimeText(copy.GetDateTime(u"Album->Added"))).c_str());
  std::printf("id:     %s\n", ToUtf8(coffer::GUIDToString(copy.GetGUID(u"Album->Id"))).c_str());
  std::u16string label;
  std::string url = ToUtf8(copy.GetUserDefinedURLLink(u"Album->Home", label));
  std::printf("home:   %s (%s)\n", url.c_str(), ToUtf8(label).c_str());

  // Query: people aged 30, then everyone sorted by name, descending.
  coffer::ICofferFilter thirty = copy.FilterByInteger(u"Person", u"Age", 30);
  std::printf("aged 30:");
  for (int64_t i = 0; i < thirty->FrameCount(); ++i)
    std::printf(" %s", ToUtf8(thirty->Frame(i)->GetText(u"Name")).c_str());
  std::printf("\n");
  coffer::ICofferFilter byName = copy.FilterByIntegerRange(u"Person", u"Age", 0, 200);
  byName->SortFramesByString(u"Name", false);
  std::printf("by name, descending:");
  for (int64_t i = 0; i < byName->FrameCount(); ++i)
    std::printf(" %s", ToUtf8(byName->Frame(i)->GetText(u"Name")).c_str());
  std::printf("\n");
  return 0;
}
