// SPDX-License-Identifier: MIT
// The worked examples of docs/format.md: each hex block there must be byte for byte what the
// library writes for the same container, and must load back to the same frames, so that the
// document a second implementation is built from cannot drift from the library.
//
// Refreshing the blocks after a deliberate change of the layout or of an example:
//   COFFER_FORMAT_DOC_REFRESH=1 ./format_doc_test
// rewrites every block in the document from the library's bytes and the labels below.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// A labelled run of bytes in a block. Width -1 takes what the other pieces leave (a payload
// whose length depends on zlib), at most once per example.
struct Piece {
  // Zero is not a usable width: Block gives up on any piece that comes out empty or negative.
  int64_t width;
  // Printed as it stands, so the leading spaces in the nested example's labels are indentation in
  // the document. They do no harm to parsing, because BlockBytes has already cut the line at the
  // gap before the label.
  std::string label;
};

// One case of the test. Build runs fill and saves the result, Block sets those bytes beside the
// pieces, and verify runs last on a container read from the documented bytes, so it may decrypt or
// inflate frames in place.
struct Example {
  std::string name;
  // Receives an empty container with sub-format "EXMP". An ASSERT that fails in here leaves only
  // this function; Build still saves what there is, and the test is marked failed.
  std::function<void(TCoffer&)> fill;    // builds the container
  std::vector<Piece> pieces;             // the block's lines, in byte order
  std::function<void(TCoffer&)> verify;  // checks the container loaded from the block
};

// The opening part of the comment that stands before each block; the example's name and " -->"
// follow it. FindBlock and EveryExampleBlockIsChecked both search for it.
constexpr char kMarker[] = "<!-- example: ";
// 200 letters. With the encoding byte before them and the terminator after, UTF-8 text takes 1 +
// 200 + 1 = 202 bytes, the 0xCA in the compressed example's data-length field.
const String kRepeated = [] {
  String text;
  for (int i = 0; i < 100; ++i) text += u"ab";
  return text;
}();

// Makes a new object with the same key on each call, so the verify functions decrypt with a
// different instance from the one that encrypted.
std::unique_ptr<TCofferCryptBase> XorKey() {
  auto crypt = std::make_unique<TCofferCryptXOR>();
  crypt->SetKey(u"key");
  return crypt;
}

// Built on the first call and shared afterwards by the parameterized test and by
// EveryExampleBlockIsChecked. The sizes in the labels are plain text that nothing computes:
// changing what an example stores means working them out again by hand, as a refresh copies them
// unchanged.
const std::vector<Example>& Examples() {
  static const std::vector<Example> examples = {
      {"header-only",
       [](TCoffer&) {},
       {{4, "magic \"COFR\""},
        {4, "sub-format ID \"EXMP\""},
        {1, "major version 3"},
        {1, "minor version 0"},
        {2, "header flags: none (UTF-16 names, no CRC, no global GUID)"},
        {8, "size field: 0 bytes after the fixed header"}},
       [](TCoffer& c) {
         EXPECT_EQ(c.FrameCount(), 0);
         EXPECT_EQ(c.MajorVersion, 3);
       }},
      {"text-and-integer",
       [](TCoffer& c) {
         // The size field counts what follows the 20-byte header: 12+8+2+1+1+2+4+2 = 32 bytes for
         // Title and 10+8+2+1+2 = 23 for Year, together 55. A record size counts only what follows
         // the type byte, so Title has 1+2+4+2 = 9.
         c.SetText(u"Title", u"Hi");
         c.SetInteger16(u"Year", 1957);
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 3.0"},
        {2, "header flags: none, so names are UTF-16LE"},
        {8, "size field: 0x37 = 55 bytes of records"},
        {12, "name \"Title\" in UTF-16LE, then 00 00"},
        {8, "record size: 9 bytes after the type byte"},
        {2, "record flags: none"},
        {1, "frame type 1 (text)"},
        {1, "payload: encoding 1 (UTF-16)"},
        {2, "byte-order mark FF FE (little-endian)"},
        {4, "\"Hi\""},
        {2, "terminator 00 00"},
        {10, "name \"Year\" in UTF-16LE, then 00 00"},
        {8, "record size: 2"},
        {2, "record flags: none"},
        {1, "frame type 14 (16-bit signed integer)"},
        {2, "payload: 1957 = 0x07A5, little-endian"}},
       [](TCoffer& c) {
         EXPECT_EQ(c.GetText(u"Title"), u"Hi");
         EXPECT_EQ(c.GetInteger16(u"Year"), 1957);
         EXPECT_EQ(c.FindFrame(u"Year")->FrameType, cfftInteger16);
       }},
      {"nested",
       [](TCoffer& c) {
         c.FrameNameEncoding = cffneUTF8;
         // The path creates Album as a frame without content, and the next call adds Year to that
         // same frame. The sub-records take 29 + 18 = 47 bytes; the 8-byte sub-size field makes
         // Album's record size 55, and its name, size, flags and type bring the total to 72.
         c.SetTextUTF8(u"Album->Title", u"Blue Train");
         c.SetInteger16(u"Album->Year", 1957);
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 3.0"},
        {2, "header flags: 0x0001, names are UTF-8"},
        {8, "size field: 0x48 = 72 bytes of records"},
        {6, "name \"Album\", then 00"},
        {8, "record size: 0x37 = 55, the sub-size field and the sub-records"},
        {2, "record flags: 0x0002 (has sub-frames)"},
        {1, "frame type 0 (no content of its own)"},
        {8, "sub-size: 0x2F = 47 bytes of sub-records; no payload"},
        {6, "  sub-record: name \"Title\", then 00"},
        {8, "  record size: 12"},
        {2, "  record flags: none"},
        {1, "  frame type 1 (text)"},
        {1, "  payload: encoding 3 (UTF-8)"},
        {10, "  \"Blue Train\""},
        {1, "  terminator 00"},
        {5, "  sub-record: name \"Year\", then 00"},
        {8, "  record size: 2"},
        {2, "  record flags: none"},
        {1, "  frame type 14 (16-bit signed integer)"},
        {2, "  payload: 1957"}},
       [](TCoffer& c) {
         // Fatal on purpose, since the next line dereferences the first frame.
         ASSERT_EQ(c.FrameCount(), 1);
         EXPECT_EQ(c.Frame(0)->FrameCount(), 2);
         EXPECT_EQ(c.GetText(u"Album->Title"), u"Blue Train");
         EXPECT_EQ(c.GetInteger16(u"Album->Year"), 1957);
       }},
      {"crc",
       [](TCoffer& c) {
         c.FrameNameEncoding = cffneUTF8;
         // Two separate checksums: this one covers all record bytes, while CRCWrite below covers
         // one frame's payload. The container's CRC field lies outside the 24 bytes it covers but
         // is counted in the size field, hence 28.
         c.CRC.WriteCRC = true;
         c.SetTextUTF8(u"Note", u"ok")->CRCWrite = true;
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 3.0"},
        {2, "header flags: 0x0003, UTF-8 names and a container CRC"},
        {8, "size field: 0x1C = 28, the CRC field and the records"},
        {4, "container CRC-32 of the 24 record bytes below"},
        {5, "name \"Note\", then 00"},
        {8, "record size: 8, the CRC field and the payload"},
        {2, "record flags: 0x0020 (CRC)"},
        {1, "frame type 1 (text)"},
        {4, "frame CRC-32 of the 4 payload bytes"},
        {1, "payload: encoding 3 (UTF-8)"},
        {2, "\"ok\""},
        {1, "terminator 00"}},
       [](TCoffer& c) {
         // Can only be valid because the test sets CRCStatusScan to validate before it reads the
         // bytes.
         EXPECT_EQ(c.CRC.CRCStatus(), cfcrcsValid);
         const TCofferCRCReport report = c.CheckCRCs();
         EXPECT_EQ(report.FramesChecked, 1);
         EXPECT_TRUE(report.Valid());
         EXPECT_EQ(c.GetText(u"Note"), u"ok");
       }},
      {"compressed",
       [](TCoffer& c) {
         c.FrameNameEncoding = cffneUTF8;
         // The stream's length is zlib's choice, so its middle piece has width -1. With a size
         // field of 37 the file has 20 + 37 = 57 bytes, the other pieces take 49, and 8 are left
         // for the deflate data.
         ASSERT_TRUE(c.SetTextUTF8(u"Log", kRepeated)->Compress());
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 3.0"},
        {2, "header flags: 0x0001, UTF-8 names"},
        {8, "size field: 0x25 = 37 bytes of records"},
        {4, "name \"Log\", then 00"},
        {8, "record size: 0x16 = 22, the data-length field and the zlib stream"},
        {2, "record flags: 0x0009 (compressed, data length)"},
        {1, "frame type 1 (text)"},
        {8, "data length: 0xCA = 202 bytes once inflated"},
        {2, "zlib header 78 DA (deflate, 32 KiB window, best compression)"},
        {-1, "deflate data of 03, \"abab...\" (200 letters), 00"},
        {4, "Adler-32 of the inflated bytes, big-endian as zlib has it"}},
       [](TCoffer& c) {
         TCofferFrame* log = c.FindFrame(u"Log");
         ASSERT_NE(log, nullptr);
         EXPECT_TRUE(log->Compressed);
         // The inflated length comes from the record, so it is known before DeCompress runs.
         EXPECT_EQ(log->DataLengthIndicatorValue, 202);
         ASSERT_TRUE(log->DeCompress());
         EXPECT_EQ(log->GetText(), kRepeated);
       }},
      {"grouped-encrypted",
       [](TCoffer& c) {
         c.FrameNameEncoding = cffneUTF8;
         // Set before the frame is made, so that the frame is created in group 7 and its record
         // carries the 8-byte identifier. The record size is 8 + 1 + 16 + 6 = 31.
         c.SetGroupingContext(7);
         const auto crypt = XorKey();
         // The crypt object is gone once this function returns, and Build saves only after that,
         // so the save has to manage without the key.
         ASSERT_EQ(c.SetTextUTF8(u"Pin", u"1234")->Encrypt(crypt.get()), kCryptOK);
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 3.0"},
        {2, "header flags: 0x0001, UTF-8 names"},
        {8, "size field: 0x2E = 46 bytes of records"},
        {4, "name \"Pin\", then 00"},
        {8, "record size: 0x1F = 31"},
        {2, "record flags: 0x0014 (encrypted, group)"},
        {1, "frame type 1 (text)"},
        {8, "group identifier 7"},
        {1, "encryption method 0xFF: the method's GUID follows"},
        {16, "GUID {A32E0E1C-EE86-4266-B899-3AFE228AEF6B} (XOR)"},
        {6, "payload 03 \"1234\" 00, XORed with \"key\" (6B 65 79 ...)"}},
       [](TCoffer& c) {
         c.SetGroupingContext(7);
         TCofferFrame* pin = c.FindFrame(u"Pin");
         ASSERT_NE(pin, nullptr);
         EXPECT_EQ(pin->GroupIdentifier(), 7);
         EXPECT_TRUE(pin->Encrypted);
         EXPECT_EQ(pin->EncryptionIDGUID, kCofferCryptXORGUID);
         const auto crypt = XorKey();
         ASSERT_EQ(pin->Decrypt(crypt.get()), kCryptOK);
         EXPECT_EQ(pin->GetText(), u"1234");
       }},
      {"global-guid",
       [](TCoffer& c) {
         c.FrameNameEncoding = cffneUTF8;
         // The method's GUID is stored once, in the header. Each frame that uses it needs just the
         // method byte 0, which makes this record 1 + 6 = 7 bytes instead of 1 + 16 + 6 = 23.
         c.GlobalEncryptionID = true;
         c.GlobalEncryptionIDGUID = kCofferCryptXORGUID;
         const auto crypt = XorKey();
         ASSERT_EQ(c.SetTextUTF8(u"Pin", u"1234")->Encrypt(crypt.get()), kCryptOK);
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 3.0"},
        {2, "header flags: 0x0005, UTF-8 names and a global GUID"},
        {8, "size field: 0x26 = 38, the GUID field and the records"},
        {16, "global GUID {A32E0E1C-EE86-4266-B899-3AFE228AEF6B} (XOR)"},
        {4, "name \"Pin\", then 00"},
        {8, "record size: 7"},
        {2, "record flags: 0x0004 (encrypted)"},
        {1, "frame type 1 (text)"},
        {1, "encryption method 0: the header's global GUID"},
        {6, "payload 03 \"1234\" 00, XORed with \"key\""}},
       [](TCoffer& c) {
         EXPECT_TRUE(c.GlobalEncryptionID);
         TCofferFrame* pin = c.FindFrame(u"Pin");
         ASSERT_NE(pin, nullptr);
         EXPECT_EQ(pin->EncryptionIDGUID, kCofferCryptXORGUID);
         const auto crypt = XorKey();
         ASSERT_EQ(pin->Decrypt(crypt.get()), kCryptOK);
         EXPECT_EQ(pin->GetText(), u"1234");
       }},
      {"version-1",
       [](TCoffer& c) {
         // Version 1 writes the method byte 0xFF with no GUID after it, so a reader has to know
         // from elsewhere which method to decrypt with.
         c.MajorVersion = 1;
         c.FrameNameEncoding = cffneUTF8;
         const auto crypt = XorKey();
         ASSERT_EQ(c.SetTextUTF8(u"Pin", u"1234")->Encrypt(crypt.get()), kCryptOK);
       },
       {{4, "magic"},
        {4, "sub-format ID \"EXMP\""},
        {2, "version 1.0"},
        {2, "header flags: 0x0001, UTF-8 names"},
        {8, "size field: 0x16 = 22 bytes of records"},
        {4, "name \"Pin\", then 00"},
        {8, "record size: 7"},
        {2, "record flags: 0x0004 (encrypted)"},
        {1, "frame type 1 (text)"},
        {1, "encryption method 0xFF, no GUID in version 1"},
        {6, "payload 03 \"1234\" 00, XORed with \"key\""}},
       [](TCoffer& c) {
         EXPECT_EQ(c.MajorVersion, 1);
         TCofferFrame* pin = c.FindFrame(u"Pin");
         ASSERT_NE(pin, nullptr);
         EXPECT_TRUE(pin->Encrypted);
         EXPECT_TRUE(pin->EncryptionIDGUID.IsZero());  // the method is not recorded
         const auto crypt = XorKey();
         ASSERT_EQ(pin->Decrypt(crypt.get()), kCryptOK);
         EXPECT_EQ(pin->GetText(), u"1234");
       }},
  };
  return examples;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value; after a
// failed save the caller still gets whatever was written.
TBytes Build(const Example& example) {
  TCoffer coffer(u"EXMP");
  example.fill(coffer);
  TMemoryStream out;
  EXPECT_EQ(coffer.SaveDataToStream(out), cfrSuccess);
  return ReadAll(out);
}

// Writes the high half of each byte first, with single spaces between bytes and none at the end.
// The caller must keep from + count within the bytes.
std::string HexRow(const TBytes& bytes, size_t from, size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string row;
  for (size_t i = from; i < from + count; ++i) {
    if (!row.empty()) row += ' ';
    row += digits[bytes[i] >> 4];
    row += digits[bytes[i] & 15];
  }
  return row;
}

constexpr size_t kRowBytes = 16;
// A full row is 16 * 2 + 15 = 47 characters, so column 49 leaves at least two spaces before the
// label. BlockBytes relies on that gap to tell hex from label; a smaller column would break the
// parsing.
constexpr size_t kLabelColumn = kRowBytes * 3 + 1;

// The block's text: each piece in rows of up to 16 bytes, its label beside the first row.
// Empty when the pieces do not cover the bytes exactly.
std::string Block(const Example& example, const TBytes& bytes) {
  int64_t fixed = 0;
  for (const Piece& p : example.pieces) fixed += p.width > 0 ? p.width : 0;
  std::string text;
  size_t at = 0;
  for (const Piece& p : example.pieces) {
    // Two pieces of width -1 would both claim the whole remainder and run past the end, which the
    // next line turns into an empty result.
    const int64_t width = p.width >= 0 ? p.width : static_cast<int64_t>(bytes.size()) - fixed;
    // The sign is tested before the cast, since a negative width would become a huge unsigned
    // number.
    if (width <= 0 || at + static_cast<size_t>(width) > bytes.size()) return {};
    for (size_t row = 0; row < static_cast<size_t>(width); row += kRowBytes) {
      std::string line = HexRow(bytes, at + row, std::min(kRowBytes, width - row));
      // Rows after the first carry no label and no trailing spaces; BlockBytes then takes the
      // whole line as hex.
      if (row == 0) line += std::string(kLabelColumn - line.size(), ' ') + p.label;
      text += line + "\n";
    }
    at += static_cast<size_t>(width);
  }
  // Bytes left over after the last piece also give an empty text, so a field added to the layout
  // cannot go unlabelled.
  return at == bytes.size() ? text : std::string();
}

// Read in binary, so line ends are compared as they are in the file; a copy with CRLF ends would
// not match Block's text. A file that cannot be opened gives an empty string, which both tests
// check for.
std::string ReadDocument() {
  std::ifstream in(COFFER_FORMAT_DOC, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where the example's block lies in the document: the lines between the fence after its
// marker and the closing fence. npos when the document has no such block.
struct BlockSpan {
  // A half-open range: begin is the first character of the first hex line, end is just past the
  // newline of the last one.
  size_t begin = std::string::npos;
  size_t end = std::string::npos;
};

BlockSpan FindBlock(const std::string& doc, const std::string& name) {
  BlockSpan span;
  // The closing " -->" is part of the search, so a name cannot match a longer one that starts the
  // same way.
  const size_t marker = doc.find(kMarker + name + " -->");
  if (marker == std::string::npos) return span;
  const size_t fence = doc.find("```", marker);
  if (fence == std::string::npos) return span;
  const size_t begin = doc.find('\n', fence);
  // Searching from the newline that ends the opening fence, not from after it, also finds the
  // closing fence of an empty block.
  const size_t end = doc.find("\n```", begin);
  if (begin == std::string::npos || end == std::string::npos) return span;
  span.begin = begin + 1;
  // Keeps the last newline inside the block, because Block ends each of its lines with one.
  span.end = end + 1;
  return span;
}

// The bytes of a block: on each line, the hex pairs before the label (two spaces apart).
TBytes BlockBytes(const std::string& block, std::string& error) {
  // The error string is written only on failure, so the caller must pass it in empty.
  TBytes bytes;
  std::istringstream lines(block);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream tokens(line.substr(0, line.find("  ")));
    std::string token;
    while (tokens >> token) {
      // This check comes before std::stoi, which would throw on a token without digits and would
      // accept a sign such as "+5".
      if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
          !std::isxdigit(static_cast<unsigned char>(token[1]))) {
        error = "not a hex byte: \"" + token + "\" in line \"" + line + "\"";
        return {};
      }
      bytes.push_back(static_cast<uint8_t>(std::stoi(token, nullptr, 16)));
    }
  }
  return bytes;
}

bool Refreshing() {
  const char* value = std::getenv("COFFER_FORMAT_DOC_REFRESH");
  return value != nullptr && std::string(value) == "1";
}

// Failures name the example, not its bytes.
void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

class FormatDocExample : public ::testing::TestWithParam<Example> {};

TEST_P(FormatDocExample, BlockIsWhatTheLibraryWritesAndLoadsBack) {
  const Example& example = GetParam();
  const TBytes built = Build(example);
  const std::string expected = Block(example, built);
  // Checked before the document is touched, so a refresh cannot replace a block with an empty one.
  ASSERT_FALSE(expected.empty()) << "the labelled pieces do not cover the " << built.size()
                                 << " bytes the library writes";

  std::string doc = ReadDocument();
  ASSERT_FALSE(doc.empty()) << "cannot read " << COFFER_FORMAT_DOC;
  const BlockSpan span = FindBlock(doc, example.name);
  ASSERT_NE(span.begin, std::string::npos) << "no block after " << kMarker << example.name;
  // Each example reads the document afresh and replaces only its own block, so blocks refreshed by
  // earlier examples are kept. The checks below are skipped; a run without the variable performs
  // them.
  if (Refreshing()) {
    doc.replace(span.begin, span.end - span.begin, expected);
    std::ofstream(COFFER_FORMAT_DOC, std::ios::binary) << doc;
    return;
  }
  const std::string block = doc.substr(span.begin, span.end - span.begin);
  std::string error;
  const TBytes documented = BlockBytes(block, error);
  ASSERT_TRUE(error.empty()) << error;
  // Bytes and text are compared separately, so the failure tells wrong bytes from a stale label or
  // spacing.
  EXPECT_EQ(documented, built) << "the document's bytes differ from the library's";
  EXPECT_EQ(block, expected) << "labels or layout of the block are stale";

  // The document's bytes are a container the library reads whole, loaded or opened (payloads
  // left in the bytes), and writes back unchanged.
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "opened" : "loaded");
    TCoffer back(u"EXMP");
    // Has to be set before the bytes are read, as the CRCs are judged during reading.
    back.CRC.CRCStatusScan = cfcrcssValidate;
    const auto size = static_cast<int64_t>(documented.size());
    // An opened container keeps using the documented bytes, so they must outlive it; they are
    // declared outside the loop.
    ASSERT_EQ(open ? back.OpenFromMemory(documented.data(), size)
                   : back.LoadFromMemory(documented.data(), size),
              cfrSuccess);
    EXPECT_FALSE(back.ReadReport().Damaged()) << ReadDamageToText(back.ReadReport());
    // The second save should have a container CRC exactly when the source had one, or the byte
    // comparison below would fail over the 4-byte field.
    back.CRC.WriteCRC = back.CRC.CRCPresent();
    TMemoryStream again;
    ASSERT_EQ(back.SaveDataToStream(again), cfrSuccess);
    EXPECT_EQ(ReadAll(again), documented);
    // Last, because some verify functions decrypt or inflate frames, and a save after that would
    // no longer give the same bytes.
    example.verify(back);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, FormatDocExample, ::testing::ValuesIn(Examples()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so "header-only" becomes "header_only".
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A block in the document that no example checks would drift unnoticed.
TEST(FormatDoc, EveryExampleBlockIsChecked) {
  const std::string doc = ReadDocument();
  ASSERT_FALSE(doc.empty());
  for (size_t at = doc.find(kMarker); at != std::string::npos; at = doc.find(kMarker, at + 1)) {
    // sizeof counts the terminating zero of the marker, hence the minus one.
    const size_t nameStart = at + sizeof kMarker - 1;
    const std::string name = doc.substr(nameStart, doc.find(" -->", nameStart) - nameStart);
    bool known = false;
    // Looks from the document to the examples; the opposite case, an example without a block,
    // fails in the parameterized test.
    for (const Example& example : Examples()) known = known || example.name == name;
    EXPECT_TRUE(known) << "the document shows an example no test checks: " << name;
  }
}

}  // namespace
}  // namespace coffer
