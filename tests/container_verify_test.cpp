// SPDX-License-Identifier: MIT
// TCoffer::Verify: the findings every program reports, in their order and words, the same
// for a loaded and an opened container, and about the source as it was read.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferCRC32.h"
#include "coffer/CofferContainer.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

struct Finding {
  std::string kind, where, what;
  bool operator==(const Finding&) const = default;
};

void PrintTo(const Finding& f, std::ostream* os) {
  *os << f.kind << " @ " << f.where << ": " << f.what;
}

std::vector<Finding> FindingsOf(const TCofferVerifyReport& report) {
  std::vector<Finding> out;
  for (const TCofferProblem& p : report.Problems)
    out.push_back({ProblemKindToText(p.Kind), p.Where, p.What});
  return out;
}

const std::string kNotes = "NOTES-PAYLOAD";

// A container CRC, two frame CRCs (one nested) and two frames without one.
TBytes Build() {
  TCoffer writer(u"EXMP");
  writer.CRC.WriteCRC = true;
  writer.SetBytes(u"Title", Ascii("TITLE-PAYLOAD"));
  writer.SetBytes(u"Album", Ascii("ALBUM"));
  writer.SetBytes(u"Album->Notes", Ascii(kNotes));
  writer.SetBytes(u"Last", Ascii("LAST-PAYLOAD"));
  writer.FindFrame(u"Title")->CRCWrite = true;
  writer.FindFrame(u"Album->Notes")->CRCWrite = true;
  TMemoryStream out;
  EXPECT_EQ(writer.SaveToStream(out), cfrSuccess);
  return MemoryBytes(out);
}

size_t Find(const TBytes& bytes, const std::string& text) {
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  EXPECT_NE(at, bytes.end()) << text;
  return static_cast<size_t>(at - bytes.begin());
}

std::string HexCRC(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", crc);
  return text;
}

// Reads bytes as the tool's verify does: loaded with the container CRC validated at load, or
// opened with it left to Verify's one pass.
TCofferVerifyReport VerifyOf(const TBytes& bytes, bool open) {
  auto stream = MemoryStreamOf(bytes);
  TCoffer coffer;
  coffer.CRC.CRCStatusScan = open ? cfcrcssOmit : cfcrcssValidate;
  const TCofferResult result = open ? coffer.OpenStream(*stream) : coffer.LoadFromStream(*stream);
  EXPECT_EQ(result, cfrSuccess);
  return coffer.Verify();
}

TEST(Verify, FindsEachDamageWithItsKindPlaceAndText) {
  const TBytes intact = Build();
  const std::string size = std::to_string(intact.size());
  const uint32_t notesCRC = CRC32(kNotes.data(), kNotes.size());
  std::string changed = kNotes;
  changed[0] ^= 0x20;
  const uint32_t changedCRC = CRC32(changed.data(), changed.size());
  // The stored container CRC shows in the texts: take it from the intact file.
  TCoffer probe;
  ASSERT_EQ(probe.LoadFromMemory(intact.data(), static_cast<int64_t>(intact.size())), cfrSuccess);
  const std::string containerMismatch =
      "CRC mismatch (stored " + HexCRC(probe.CRC.CRC32Value()) + ")";

  struct Case {
    const char* name;
    std::function<void(TBytes&)> damage;
    const char* containerCRC;
    int64_t withCRC, without;
    std::vector<Finding> findings;
  };
  const std::vector<Case> cases = {
      {"intact", [](TBytes&) {}, "valid", 2, 2, {}},
      {"container CRC wrong",
       [](TBytes& b) {
         const TBytes field = Hex("EFBEADDE");
         std::copy(field.begin(), field.end(), b.begin() + kCofferHeaderFixedSize);
       },
       "invalid",
       2,
       2,
       {{"container_crc", "container", "CRC mismatch (stored 0xDEADBEEF)"}}},
      {"truncated",
       [](TBytes& b) { b.resize(b.size() - 5); },
       "invalid",
       2,
       2,
       {{"container_crc", "container", containerMismatch},
        {"structure", "container",
         "truncated: the header declares " + size + " bytes, the file holds " +
             std::to_string(intact.size() - 5)}}},
      {"trailing bytes",
       [](TBytes& b) {
         b.insert(b.end(), {1, 2, 3});
       },
       "valid",
       2,
       2,
       {{"structure", "container", "3 bytes follow the end the header declares"}}},
      {"frame CRC wrong",
       [&](TBytes& b) { b[Find(b, kNotes)] ^= 0x20; },
       "invalid",
       2,
       2,
       {{"container_crc", "container", containerMismatch},
        {"frame_crc", "Album->Notes",
         "CRC mismatch (stored " + HexCRC(notesCRC) + ", computed " + HexCRC(changedCRC) + ")"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes bytes = intact;
    c.damage(bytes);
    const std::vector<Finding>& expected = c.findings;
    for (bool open : {false, true}) {
      SCOPED_TRACE(open ? "opened" : "loaded");
      const TCofferVerifyReport report = VerifyOf(bytes, open);
      EXPECT_EQ(FindingsOf(report), expected);
      EXPECT_EQ(report.Valid(), expected.empty());
      EXPECT_STREQ(report.ContainerCRCText(), c.containerCRC);
      EXPECT_EQ(report.FramesWithCRC, c.withCRC);
      EXPECT_EQ(report.FramesWithoutCRC, c.without);
    }
  }
}

TEST(Verify, FindingsDescribeTheSourceAsItWasRead) {
  // Nothing was read: nothing to find fault with.
  TCoffer fresh;
  fresh.SetBytes(u"New", Ascii("new"));
  EXPECT_EQ(FindingsOf(fresh.Verify()), std::vector<Finding>{});
  EXPECT_STREQ(fresh.Verify().ContainerCRCText(), "absent");

  // A container inside a larger stream is measured from its own start.
  const TBytes intact = Build();
  TBytes embedded = Ascii("leading");
  embedded.insert(embedded.end(), intact.begin(), intact.end());
  auto stream = MemoryStreamOf(embedded);
  stream->Seek(7, soBeginning);
  TCoffer coffer;
  coffer.CRC.CRCStatusScan = cfcrcssValidate;
  ASSERT_EQ(coffer.LoadFromStream(*stream), cfrSuccess);
  EXPECT_EQ(FindingsOf(coffer.Verify()), std::vector<Finding>{});

  // A save changes Size, not what the source held; a truncated source stays truncated.
  coffer.SetBytes(u"Added", Pattern(1000, 1));
  TMemoryStream elsewhere;
  ASSERT_EQ(coffer.SaveToStream(elsewhere), cfrSuccess);
  EXPECT_EQ(FindingsOf(coffer.Verify()), std::vector<Finding>{});
  TBytes cut = intact;
  cut.resize(cut.size() - 5);
  auto cutStream = MemoryStreamOf(cut);
  ASSERT_EQ(coffer.LoadFromStream(*cutStream), cfrSuccess);
  const std::vector<Finding> before = FindingsOf(coffer.Verify(false));
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(coffer.SaveToStream(elsewhere), cfrSuccess);
  EXPECT_EQ(FindingsOf(coffer.Verify(false)), before);

  coffer.Clear();
  EXPECT_TRUE(coffer.Verify().Valid());
}

}  // namespace
}  // namespace coffer
