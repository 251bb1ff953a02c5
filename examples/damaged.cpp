// SPDX-License-Identifier: MIT
// Reads a damaged container (one payload altered, the file cut short) and reports what
// survived: a load keeps every frame it could read, ReadReport says where reading stopped
// and CheckCRCs names the frames whose payload no longer matches its CRC.
#include <coffer/Coffer.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "example_folder.h"

int main() {
  ExampleFolder folder("damaged");
  const coffer::String file = (folder / "tracks.cofr").u16string();

  coffer::TCoffer box(u"TRKS");
  box.CRC.WriteCRC = true;  // a container CRC over everything after the header
  const char* titles[] = {"Blue Train", "Moment's Notice", "Locomotion", "I'm Old Fashioned",
                          "Lazy Bird"};
  for (const char* title : titles) {
    coffer::TCofferFrame* track = box.AddFrame(u"Track");
    track->SetTextUTF8(coffer::FromUtf8(title));
    track->CRCWrite = true;  // and one over each payload
  }
  if (box.SaveToFile(file) != 0) return 1;

  // Where the titles lie in the file, from an open (payloads stay in the file).
  int64_t second = 0, last = 0;
  {
    coffer::TCoffer probe(u"TRKS");
    if (probe.OpenFile(file) != 0) return 1;
    second = probe.Frame(1)->PositionInStream;
    last = probe.Frame(4)->PositionInStream;
  }
  // The damage: one byte of the second title changed, and the file cut inside the last one.
  {
    coffer::TFileStream stream(file, coffer::fmOpenReadWrite);
    stream.Seek(second, coffer::soBeginning);
    stream.WriteBuffer("m", 1);
    stream.SetSize(last + 4);
  }

  coffer::TCoffer back(u"TRKS");
  back.CRC.CRCStatusScan = coffer::cfcrcssValidate;  // check the container CRC while loading
  const int rc = back.LoadFromFile(file);
  std::printf("load: %s\n", coffer::ToUtf8(coffer::ResultCodeToText(rc)).c_str());
  const coffer::TCofferReadReport& read = back.ReadReport();
  if (read.Damaged()) {
    std::printf("reading stopped at byte %lld: %s; %lld bytes unread\n",
                static_cast<long long>(read.DamageOffset), coffer::ReadDamageToText(read).c_str(),
                static_cast<long long>(read.BytesUnread));
  }
  const coffer::TCofferCRCReport crcs = back.CheckCRCs();
  std::printf("container CRC: %s\n", crcs.ContainerCRC == coffer::cfcrcsInvalid ? "invalid"
                                     : crcs.ContainerCRC == coffer::cfcrcsValid ? "valid"
                                                                                : "unknown");
  // Each frame read: whole (its CRC matches), altered (it does not), or cut short before its
  // CRC and payload were read.
  int intact = 0;
  for (int64_t i = 0; i < back.FrameCount(); ++i) {
    coffer::TCofferFrame* track = back.Frame(i);
    const char* state = !track->CRCPresent    ? "cut short"
                        : track->CRC32Valid() ? "intact"
                                              : "altered";
    intact += track->CRCPresent && track->CRC32Valid();
    std::printf("%s #%lld: %s \"%s\"\n", coffer::ToUtf8(coffer::FramePath(*track)).c_str(),
                static_cast<long long>(i), state, coffer::ToUtf8(track->GetText()).c_str());
  }
  std::printf("%d of %zu tracks survived intact\n", intact, std::size(titles));
  // What this damage must give: the load succeeds with what it could read, the cut and the
  // altered title are found, and the other three titles are whole.
  return rc == 0 && read.Damaged() && crcs.ContainerCRC == coffer::cfcrcsInvalid &&
                 crcs.Mismatches.size() == 1 && intact == 3
             ? 0
             : 1;
}
