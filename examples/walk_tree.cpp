// SPDX-License-Identifier: MIT
// Walks a frame tree with paths: every frame with its depth and full path, a subtree passed
// over, sizes summed from the leaves up, and a path taken apart step by step.
#include <coffer/Coffer.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  coffer::TCoffer box(u"LIBR");
  struct {
    const char16_t* album;
    int year;
    const char16_t* tracks[2];
  } albums[] = {{u"Blue Train", 1957, {u"Blue Train", u"Locomotion"}},
                {u"Giant Steps", 1960, {u"Giant Steps", u"Naima"}}};
  for (const auto& a : albums) {
    coffer::TCofferFrame* album = box.FrameExistsOrAdd(u"Library")->AddFrame(u"Album");
    album->SetText(u"Title", a.album);
    album->SetInteger16(u"Year", static_cast<int16_t>(a.year));
    for (const char16_t* track : a.tracks) album->AddFrame(u"Track")->SetText(u"Title", track);
  }
  box.SetText(u"Notes->Private", u"not listed");

  // Depth first, each frame before its sub-frames; the Notes subtree is passed over.
  int visited = 0;
  coffer::ForEachFrame(box, [&](coffer::TCofferFrame& frame, int depth) {
    ++visited;
    std::printf("%*s%s  [%s]\n", 2 * depth, "", coffer::ToUtf8(coffer::FramePath(frame)).c_str(),
                coffer::FrameTypeName(frame.FrameType));
    return frame.ID == u"Notes" ? coffer::fwaSkipSubFrames : coffer::fwaContinue;
  });

  // Payload bytes of each frame and everything below it, added to its parent's when the walk
  // leaves it: the container's entry ends with the whole tree's.
  std::map<const coffer::TCofferFramesBase*, int64_t> bytes;
  coffer::ForEachFrame(
      box, [](coffer::TCofferFrame&) {},
      [&](coffer::TCofferFrame& frame, int) {
        bytes[&frame] += frame.StoredSize();
        bytes[frame.Parent] += bytes[&frame];
      });
  coffer::TCofferFrame* library = box.FindFrame(u"Library");
  std::printf("payload bytes: %lld under Library, %lld in all\n",
              static_cast<long long>(bytes[library]), static_cast<long long>(bytes[&box]));

  // A path is its steps joined by "->"; FindFrame follows them (the first frame of each name).
  const coffer::String path = u"Library->Album->Track->Title";
  std::printf("%s:", coffer::ToUtf8(path).c_str());
  for (const coffer::String& step : coffer::SplitFramePath(path))
    std::printf(" [%s]", coffer::ToUtf8(step).c_str());
  const std::string first = coffer::ToUtf8(box.GetText(path));
  std::printf(" = %s\n", first.c_str());

  // Library, 2 albums of Title, Year and 2 tracks with a Title each, and Notes (not Private).
  const int expected = 1 + 2 * (3 + 2 * 2) + 1;
  return visited == expected && first == "Blue Train" &&
                 bytes[&box] == bytes[library] + box.FindFrame(u"Notes->Private")->StoredSize()
             ? 0
             : 1;
}
