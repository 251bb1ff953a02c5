// SPDX-License-Identifier: MIT
// What is wrong with a container, in one place: the tool, the Python module and library
// users report the same findings in the same words.
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/text.h"

namespace coffer {

namespace {

std::string HexCRC(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, crc);
  return text;
}

std::string Bytes(int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The declared size against the source, then how far the records were read: a source that
// is too short or too long explains unread records better than the reader can.
void CheckStructure(const TCofferReadReport& read, std::vector<TCofferProblem>& problems) {
  auto add = [&problems](std::string what) {
    problems.push_back({cfpkStructure, "container", std::move(what)});
  };
  const int64_t declared = read.DeclaredSize;
  const int64_t held = read.SourceSize;
  // The size comes from the file: only sizes that can be a length take part in arithmetic.
  if (const std::optional<uint64_t> field = ImpossibleSizeField(declared)) {
    add("impossible size: the header's size field holds " + std::to_string(*field) +
        ", the file holds " + Bytes(held));
  } else if (declared > held) {
    add("truncated: the header declares " + Bytes(declared) + ", the file holds " +
        std::to_string(held));
  } else if (declared < held) {
    add(Bytes(held - declared) + (held - declared == 1 ? " follows" : " follow") +
        " the end the header declares");
  } else if (read.DamageKind != cfrdNone) {
    add("damaged frame records: " + ReadDamageToText(read) + " in the record at offset " +
        std::to_string(read.DamageOffset));
  } else if (!read.EndReached) {
    add("damaged frame records: " + std::to_string(read.BytesUnread) + " of the " +
        Bytes(declared) + " declared " + (read.BytesUnread == 1 ? "was" : "were") + " not read");
  }
}

}  // namespace

std::optional<uint64_t> ImpossibleSizeField(int64_t Size) {
  // The field + 20 wraps as it is kept, so a hostile field shows up below the header's own
  // length (negative included).
  if (Size >= kCofferHeaderFixedSize) return std::nullopt;
  return static_cast<uint64_t>(Size) - kCofferHeaderFixedSize;
}

const char* ProblemKindToText(TCofferProblemKind Kind) {
  switch (Kind) {
    case cfpkContainerCRC:
      return "container_crc";
    case cfpkStructure:
      return "structure";
    case cfpkFrameCRC:
      return "frame_crc";
  }
  return "unknown";
}

const char* TCofferVerifyReport::ContainerCRCText() const {
  if (!ContainerCRCPresent) return "absent";
  switch (ContainerCRC) {
    case cfcrcsValid:
      return "valid";
    case cfcrcsInvalid:
      return "invalid";
    default:
      return "unchecked";
  }
}

TCofferVerifyReport TCoffer::Verify(bool FrameCRCs) {
  TCofferVerifyReport report;
  if (FrameCRCs) report.FrameCRCs = CheckCRCs();  // settles the container CRC as well
  report.ContainerCRCPresent = CRC.CRCPresent();
  report.ContainerCRC = report.ContainerCRCPresent ? CRC.CRCStatus() : cfcrcsUnknown;
  if (report.ContainerCRC == cfcrcsInvalid) {
    report.Problems.push_back(
        {cfpkContainerCRC, "container", "CRC mismatch (stored " + HexCRC(CRC.CRC32Value()) + ")"});
  }
  if (Loaded) CheckStructure(FReadReport, report.Problems);
  for (const TCofferCRCMismatch& m : report.FrameCRCs.Mismatches) {
    report.Problems.push_back({cfpkFrameCRC, UTF16ToUTF8(FramePath(*m.Frame)),
                               "CRC mismatch (stored " + HexCRC(m.Frame->CRC32Value) +
                                   ", computed " + HexCRC(m.Computed) + ")"});
  }
  ForEachFrame(*this, [&report](TCofferFrame& frame) {
    ++(frame.CRCPresent ? report.FramesWithCRC : report.FramesWithoutCRC);
  });
  return report;
}

}  // namespace coffer
