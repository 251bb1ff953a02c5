// SPDX-License-Identifier: MIT
// TCoffer::CheckCRCs: the one-pass check of an opened container must give exactly the answers
// of the open-time container check and of each frame's own CRC check, and never take a read
// error for damage.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferCRC32.h"
#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/error.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

namespace fs = std::filesystem;
using namespace test;

struct Finding {
  std::string path;
  uint32_t computed;
  bool operator==(const Finding&) const = default;
};

// The frame CRC answers of the per-frame check, in walk order.
std::vector<Finding> PerFrame(TCoffer& coffer) {
  std::vector<Finding> out;
  ForEachFrame(coffer, [&out](TCofferFrame& frame) {
    if (frame.CRCPresent && !frame.CRC32Valid())
      out.push_back({ToUtf8(FramePath(frame)), frame.CalculateCRC32()});
  });
  return out;
}

std::vector<Finding> OnePass(const TCofferCRCReport& report) {
  std::vector<Finding> out;
  for (const TCofferCRCMismatch& m : report.Mismatches)
    out.push_back({ToUtf8(FramePath(*m.Frame)), m.Computed});
  return out;
}

// A container whose CRC-carrying payloads span several read blocks and nest two deep.
TBytes Build(bool containerCRC) {
  TCoffer writer(u"EXMP");
  writer.CRC.WriteCRC = containerCRC;
  writer.SetBytes(u"Plain", Pattern(3000, 1));
  writer.SetBytes(u"Big", Pattern(3 << 20, 2));
  writer.SetBytes(u"Parent", Pattern(50, 3));
  writer.SetBytes(u"Parent->Child", Pattern(2000, 4));
  writer.SetBytes(u"Parent->Child->Leaf", Pattern(7, 5));
  writer.SetBytes(u"Last", Pattern(100000, 6));
  for (const char16_t* path :
       {u"Big", u"Parent", u"Parent->Child", u"Parent->Child->Leaf", u"Last"})
    writer.FindFrame(path)->CRCWrite = true;
  TMemoryStream out;
  EXPECT_EQ(writer.SaveToStream(out), cfrSuccess);
  return MemoryBytes(out);
}

// The payload offset of the frame at path in bytes.
int64_t PayloadOffset(const TBytes& bytes, const char16_t* path) {
  TCoffer coffer;
  EXPECT_EQ(coffer.OpenFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())), cfrSuccess);
  return coffer.FindFrame(path)->PositionInStream;
}

TEST(CheckCRCs, OnePassAgreesWithTheOpenTimeAndPerFrameChecks) {
  struct Case {
    const char* name;
    bool containerCRC;
    const char16_t* corrupt;  // a byte of this frame's payload is flipped; nullptr for none
    bool trailing;            // bytes follow the container in the file
    TCofferCRCStatus container;
    std::vector<std::string> mismatches;
  };
  const std::vector<Case> cases = {
      {"intact", true, nullptr, false, cfcrcsValid, {}},
      {"no container CRC", false, nullptr, false, cfcrcsUnknown, {}},
      {"frame without CRC damaged", true, u"Plain", false, cfcrcsInvalid, {}},
      {"nested frame damaged", true, u"Parent->Child", false, cfcrcsInvalid, {"Parent->Child"}},
      {"nested frame damaged, no container CRC",
       false,
       u"Parent->Child",
       false,
       cfcrcsUnknown,
       {"Parent->Child"}},
      {"large frame damaged", true, u"Big", false, cfcrcsInvalid, {"Big"}},
      {"extra bytes after the container", true, nullptr, true, cfcrcsValid, {}},
      {"extra bytes and a damaged frame", true, u"Last", true, cfcrcsInvalid, {"Last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes bytes = Build(c.containerCRC);
    if (c.corrupt != nullptr)
      bytes[static_cast<size_t>(PayloadOffset(bytes, c.corrupt)) + 1] ^= 0x40;
    if (c.trailing) {
      const TBytes extra = Pattern(5000, 7);
      bytes.insert(bytes.end(), extra.begin(), extra.end());
    }
    TempDir dir;
    const fs::path path = dir / "c.cofr";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    std::vector<Finding> perFrame;
    {
      // The open-time check and the per-frame check. Closed before the next open: on Windows
      // an opened container's default file mode shares nothing.
      TCoffer scanned;
      scanned.CRC.CRCStatusScan = cfcrcssValidate;
      ASSERT_EQ(scanned.OpenFile(NameOf(path)), cfrSuccess);
      perFrame = PerFrame(scanned);
      EXPECT_EQ(scanned.CRC.CRCStatus(), c.container);
    }
    std::vector<std::string> paths;
    for (const Finding& f : perFrame) paths.push_back(f.path);
    EXPECT_EQ(paths, c.mismatches);

    for (bool load : {false, true}) {
      SCOPED_TRACE(load ? "loaded" : "opened");
      TCoffer coffer;
      // A loaded container has no source left to read: its status is the one found at load.
      coffer.CRC.CRCStatusScan = load ? cfcrcssValidate : cfcrcssOmit;
      ASSERT_EQ(load ? coffer.LoadFromFile(NameOf(path)) : coffer.OpenFile(NameOf(path)),
                cfrSuccess);
      const TCofferCRCReport report = coffer.CheckCRCs();
      EXPECT_EQ(report.ContainerCRC, c.container);
      EXPECT_EQ(coffer.CRC.CRCStatus(), c.container);
      EXPECT_EQ(OnePass(report), perFrame);
      EXPECT_EQ(report.FramesChecked, 5);
      EXPECT_EQ(report.Valid(), c.container != cfcrcsInvalid && c.mismatches.empty());
    }
  }
}

TEST(CheckCRCs, AFrameReplacedSinceTheOpenIsCheckedAsItIsNow) {
  const TBytes bytes = Build(true);
  TCoffer coffer;
  ASSERT_EQ(coffer.OpenFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())), cfrSuccess);
  // Same size as before, so only the payload's origin tells it apart from the source.
  coffer.SetBytes(u"Last", Pattern(100000, 9));
  TCofferFrame* last = coffer.FindFrame(u"Last");
  ASSERT_TRUE(last->CRCPresent);
  const TCofferCRCReport report = coffer.CheckCRCs();
  EXPECT_EQ(report.ContainerCRC, cfcrcsValid);  // the source is untouched
  ASSERT_EQ(report.Mismatches.size(), 1u);
  EXPECT_EQ(report.Mismatches[0].Frame, last);
  const TBytes now = Pattern(100000, 9);
  EXPECT_EQ(report.Mismatches[0].Computed, CRC32(now.data(), now.size()));
}

TEST(CheckCRCs, AReadErrorRaisesAndShortReadsAreNotDamage) {
  const TBytes bytes = Build(true);
  const int64_t last = PayloadOffset(bytes, u"Last");
  {
    // Reads handed out in odd pieces still feed every CRC exactly.
    TrickleStream source(bytes, 777);
    TCoffer coffer;
    ASSERT_EQ(coffer.OpenStream(source), cfrSuccess);
    const TCofferCRCReport report = coffer.CheckCRCs();
    EXPECT_TRUE(report.Valid());
    EXPECT_EQ(report.ContainerCRC, cfcrcsValid);
  }
  {
    // The source fails inside the last payload, past everything the open itself reads.
    TrickleStream source(bytes, int64_t{1} << 30, last + 50000);
    TCoffer coffer;
    ASSERT_EQ(coffer.OpenStream(source), cfrSuccess);
    EXPECT_THROW(coffer.CheckCRCs(), Exception);
  }
  {
    // Frames checked one by one raise too: here their source has been released.
    TCoffer coffer;
    ASSERT_EQ(coffer.OpenFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())), cfrSuccess);
    coffer.Close();
    EXPECT_THROW(coffer.CheckCRCs(), Exception);
  }
}

}  // namespace
}  // namespace coffer
