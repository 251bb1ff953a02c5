// SPDX-License-Identifier: MIT
// Byte layout of containers: the header, frame records, nesting, encryption fields, and
// what the reader makes of records that do not add up.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferCRC32.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

using namespace test;

// Checks the container format from both sides. One group of tests saves a TCoffer and compares its
// bytes with offsets and values worked out by hand. Another feeds hand-built headers and records,
// sound or damaged, to the reader and looks at the frames and the read report it leaves. Saved and
// Load are the two ends of a round trip, while Header, Record and Container lay out bytes without
// the writer, so a mistake shared by writer and reader can't hide. Many tests read the same bytes
// twice, once loaded and once opened, and expect the same frames.
TBytes Saved(TCoffer& coffer) {
  TMemoryStream out;
  EXPECT_EQ(coffer.SaveDataToStream(out), cfrSuccess);
  return ReadAll(out);
}

// With open set the container goes through OpenFromMemory, whose frames report IsVirtual() as
// true; frames from LoadFromMemory report false. Callers loop over both values because the two
// ways of reading must agree on frames, payloads and damage.
int Load(TCoffer& coffer, const TBytes& bytes, bool open = false) {
  return open ? coffer.OpenFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()))
              : coffer.LoadFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Reads a little-endian number by starting at its highest byte and shifting each lower one in: the
// bytes 34 12 with width 2 give 0x12, then 0x1234. Nothing checks the range, so at + width must
// not pass the end of the array.
uint64_t LE(const TBytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Overwrites bytes that are already there, which lets a test spoil one field of a finished
// container without moving anything behind it. The array must already reach at + width; AppendLE
// is the one that grows it.
void PutLE(TBytes& b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append(TBytes& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Pushes the lowest byte first, so 0x0031 with width 2 becomes 31 00. Bits above the width are
// dropped without notice, and a negative number cast to unsigned comes out as its two's
// complement.
void AppendLE(TBytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds the fixed 20 bytes: eight for the signature and identifier, the version at offset 8, a
// zero, the flags at 10 and the size at 12. The size is taken as given and not compared with what
// follows, so a caller can declare a wrong one.
TBytes Header(uint8_t major, uint16_t flags, int64_t sizeField) {
  TBytes h = {'C', 'O', 'F', 'R', 'E', 'X', 'M', 'P', major, 0};
  AppendLE(h, flags, 2);
  AppendLE(h, static_cast<uint64_t>(sizeField), 8);
  return h;
}

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A container header followed by records; the size field is made to fit.
TBytes Container(const TBytes& records, uint8_t major = 3, uint16_t flags = 0x0001) {
  // The size field counts what comes after the 20-byte header, not the whole container. The
  // default flag 0x0001 marks the names as UTF-8, which is how Record writes them.
  TBytes out = Header(major, flags, static_cast<int64_t>(records.size()));
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// A version-2 record with a UTF-8 name; optional fields come in `fields`, already laid out.
TBytes Record(const std::string& name, uint16_t flags, const TBytes& fields, const TBytes& payload,
              const TBytes& subRecords = {}, int64_t sizeOverride = -1) {
  TBytes r(name.begin(), name.end());
  r.push_back(0);
  // Any negative override means "compute it", and the computed size covers optional fields,
  // payload and sub-records, but not the name or the 11 fixed bytes. An override of 10 on a record
  // with a one-byte payload stores 10 while a single byte follows.
  const int64_t size =
      sizeOverride >= 0 ? sizeOverride
                        : static_cast<int64_t>(fields.size() + payload.size() + subRecords.size());
  // These three fixed fields take 8 + 2 + 1 = 11 bytes, the number that appears in the offset sums
  // of the tests below.
  AppendLE(r, static_cast<uint64_t>(size), 8);
  AppendLE(r, flags, 2);
  r.push_back(cfftBinary);
  r.insert(r.end(), fields.begin(), fields.end());
  r.insert(r.end(), payload.begin(), payload.end());
  r.insert(r.end(), subRecords.begin(), subRecords.end());
  return r;
}

// ---- Header -----------------------------------------------------------------------------------

TEST(ContainerHeader, EmptyContainerIsTwentyBytesAndLoadsWithoutFrames) {
  TCoffer coffer(u"EXMP");
  const TBytes bytes = Saved(coffer);
  // A new container is saved as version 3 with no flags, so its names are UTF-16 unless
  // FrameNameEncoding is changed. The size field is zero because nothing follows the header.
  const TBytes expected = {'C', 'O', 'F', 'R', 'E', 'X', 'M', 'P', 3, 0,
                           0,   0,   0,   0,   0,   0,   0,   0,   0, 0};
  EXPECT_EQ(bytes, expected);

  TCoffer fromTID(TID{u'E', u'X', u'M', u'P'});
  EXPECT_EQ(Saved(fromTID), expected);

  TCoffer back;
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Writing leaves the position behind the last byte, and loading begins at the current position,
  // so the stream has to be rewound first.
  stream.SetPosition(0);
  EXPECT_EQ(back.LoadFromStream(stream), cfrSuccess);
  EXPECT_EQ(back.FrameCount(), 0);
  EXPECT_TRUE(back.Loaded);
  EXPECT_EQ(back.Size, 20);
}

TEST(ContainerHeader, CRCFieldCoversTheRecordsAndTheStreamEndsJustAfterIt) {
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    TCoffer coffer(u"EXMP");
    AddRaw(coffer, u"Title", TBytes(10, 0x41));
    AddRaw(coffer, u"Body", TBytes(3000, 0x42));
    coffer.CRC.WriteCRC = true;
    TMemoryStream out;
    ASSERT_EQ(coffer.SaveToStream(out, false, buffered), cfrSuccess);
    // The position ends up behind the CRC field, at 20 + 4, and not at the end of the data. Code
    // that wants to write more after the container must move to the end first, or it would
    // overwrite the records.
    EXPECT_EQ(out.GetPosition(), 24);
    const TBytes b = ReadAll(out);
    EXPECT_EQ(LE(b, 10, 2), 0x0002u);
    // The four CRC bytes belong to the declared size, though the checksum itself starts behind
    // them at offset 24. Counting them out of the size, or into the checksum, would break one of
    // these checks.
    EXPECT_EQ(static_cast<int64_t>(LE(b, 12, 8)), static_cast<int64_t>(b.size()) - 20);
    EXPECT_EQ(coffer.Size, static_cast<int64_t>(b.size()));
    EXPECT_EQ(LE(b, 20, 4), CRC32(b.data() + 24, b.size() - 24));
  }
}

TEST(ContainerHeader, GlobalGUIDFollowsTheCRCFieldInVersionsTwoAndThreeOnly) {
  TCoffer coffer(u"EXMP");
  AddRaw(coffer, u"A", {1});
  coffer.GlobalEncryptionID = true;
  coffer.GlobalEncryptionIDGUID = kCofferCryptXORGUID;
  const auto guid = kCofferCryptXORGUID.ToBytes();

  struct Case {
    uint8_t major;
    bool crc;
    uint16_t flags;
    size_t guidAt;  // 0: no GUID
    size_t headerSize;
  };
  // The header grows from 20 bytes by 4 for the CRC and 16 for the GUID, so version 3 with both
  // has its GUID at 24 and its records at 40. Version 1 has no place for the GUID:
  // GlobalEncryptionID stays set on the container, yet neither the flag 0x0004 nor the 16 bytes
  // are written.
  const Case cases[] = {
      {3, false, 0x0004, 20, 36}, {3, true, 0x0006, 24, 40}, {2, true, 0x0006, 24, 40},
      {1, false, 0x0000, 0, 20},  {1, true, 0x0002, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v" << int(c.major) << " crc " << c.crc);
    coffer.MajorVersion = c.major;
    coffer.CRC.WriteCRC = c.crc;
    const TBytes b = Saved(coffer);
    EXPECT_EQ(LE(b, 10, 2), c.flags);
    // The 11 is the record's size, flags and type. The name takes 4 bytes because its UTF-16
    // terminator is two bytes wide.
    EXPECT_EQ(b.size(), c.headerSize + 4 + 11 + 1);  // name "A" in UTF-16, 1-byte payload
    if (c.guidAt != 0) {
      EXPECT_TRUE(std::equal(guid.begin(), guid.end(), b.begin() + c.guidAt));
    }

    TCoffer back;
    // Starts from a different GUID than the saved one, so the comparison below can succeed only if
    // the reader took the value from the header.
    back.GlobalEncryptionIDGUID = kCofferCryptIndyDESGUID;
    ASSERT_EQ(Load(back, b), cfrSuccess);
    EXPECT_EQ(back.MajorVersion, c.major);
    EXPECT_EQ(back.GlobalEncryptionID, c.guidAt != 0);
    if (c.guidAt != 0) {
      EXPECT_EQ(back.GlobalEncryptionIDGUID, kCofferCryptXORGUID);
    }
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(PayloadOf(*back.Frame(0)), TBytes{1});
  }
}

TEST(ContainerHeader, VersionZeroIsReadAsNamesAloneAndNeverWritten) {
  // Two UTF-16 names with two-byte terminators and nothing between them: 'A' ends after four
  // bytes, "BC" after six more. Version 0 has no size, flags or payload in its records.
  TBytes records = {'A', 0, 0, 0, 'B', 0, 'C', 0, 0, 0};
  // The flags 0x0007 would announce UTF-8 names, a CRC and a global GUID in a later version. Here
  // they must be ignored; otherwise the reader would take record bytes for header fields and
  // decode the names wrongly.
  const TBytes bytes = Container(records, 0, 0x0007);
  TCoffer coffer;
  ASSERT_EQ(Load(coffer, bytes), cfrSuccess);
  EXPECT_EQ(coffer.MajorVersion, 0);
  EXPECT_FALSE(coffer.GlobalEncryptionID);
  EXPECT_FALSE(coffer.CRC.CRCPresent());
  ASSERT_EQ(coffer.FrameCount(), 2);
  EXPECT_EQ(coffer.Frame(0)->ID, u"A");
  EXPECT_EQ(coffer.Frame(1)->ID, u"BC");
  EXPECT_EQ(coffer.Frame(1)->Stream->GetSize(), 0);

  TMemoryStream out;
  EXPECT_EQ(coffer.SaveDataToStream(out), cfrUnsupportedVersion);
  // SaveToStream reports the missing payloads and not the version, since both frames are bare
  // names. SaveDataToStream has no such objection to empty content, as the save of a frameless
  // container above shows, so there the version is what stops it.
  EXPECT_EQ(coffer.SaveToStream(out), cfrOnlyEmptyFrames);
}

TEST(ContainerHeader, GetCofferSize) {
  TCoffer coffer(u"EXMP");
  AddRaw(coffer, u"A", TBytes(5, 7));
  const TBytes b = Saved(coffer);
  EXPECT_EQ(TCoffer::GetCofferSize(b.data()), static_cast<int64_t>(b.size()));
  // The second argument is how many bytes may be looked at. Twenty are enough to get the full
  // size, because it is taken from the header's size field; with 19 the header is incomplete and
  // the answer is 0.
  EXPECT_EQ(TCoffer::GetCofferSize(b.data(), 20), static_cast<int64_t>(b.size()));
  EXPECT_EQ(TCoffer::GetCofferSize(b.data(), 19), 0);
  EXPECT_EQ(TCoffer::GetCofferSize(nullptr), 0);
  const TBytes garbage(32, 'x');
  EXPECT_EQ(TCoffer::GetCofferSize(garbage.data()), 0);

  TMemoryStream stream;
  // Seven foreign bytes in front put the signature at position 7. The stream overload looks at the
  // current position without searching ahead, and it restores that position whether or not it
  // found a container.
  stream.WriteBuffer(garbage.data(), 7);
  stream.WriteBuffer(b.data(), b.size());
  stream.SetPosition(7);
  EXPECT_EQ(TCoffer::GetCofferSize(stream), static_cast<int64_t>(b.size()));
  EXPECT_EQ(stream.GetPosition(), 7);
  stream.SetPosition(0);
  EXPECT_EQ(TCoffer::GetCofferSize(stream), 0);
  EXPECT_EQ(stream.GetPosition(), 0);
}

// ---- Records ------------------------------------------------------------------------------------

TEST(FrameRecord, TitleRecordInBothNameEncodings) {
  // The same ten bytes under both encodings: the record is 6 + 11 + 10 = 27 bytes with a UTF-8
  // name and 12 + 11 + 10 = 33 with a UTF-16 one. Only the name part and the header's 0x0001 flag
  // differ.
  const TBytes payload = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8);
    TCoffer coffer(u"EXMP");
    coffer.FrameNameEncoding = utf8 ? cffneUTF8 : cffneUnicode;
    AddRaw(coffer, u"Title", payload);
    const TBytes b = Saved(coffer);
    TBytes expected;
    if (utf8) {
      Append(expected, {'T', 'i', 't', 'l', 'e', 0});
    } else {
      Append(expected, {'T', 0, 'i', 0, 't', 0, 'l', 0, 'e', 0, 0, 0});
    }
    AppendLE(expected, 10, 8);
    Append(expected, {0, 0, cfftUnknown});
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(expected.size(), utf8 ? 27u : 33u);
    ASSERT_EQ(b.size(), 20 + expected.size());
    EXPECT_EQ(TBytes(b.begin() + 20, b.end()), expected);
    EXPECT_EQ(LE(b, 10, 2), utf8 ? 1u : 0u);
    // FrameIDSize counts encoded bytes including the terminator, so "Title" is 6 or 12, not 5
    // characters.
    EXPECT_EQ(coffer.FrameIDSize(0), utf8 ? 6 : 12);

    TCoffer back;
    ASSERT_EQ(Load(back, b), cfrSuccess);
    EXPECT_EQ(back.FrameNameEncoding, coffer.FrameNameEncoding);
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(back.Frame(0)->ID, u"Title");
    EXPECT_EQ(back.Frame(0)->Size, 10);
    EXPECT_EQ(PayloadOf(*back.Frame(0)), payload);
  }
}

TEST(FrameRecord, NamesOutsideASCIISizeAsWritten) {
  // A pair, a lone surrogate (written as U+FFFD) and a two-byte character.
  const String id = String(u"\U0001F600") + char16_t(0xD800) + u"\u00E9";
  TCoffer coffer(u"EXMP");
  coffer.FrameNameEncoding = cffneUTF8;
  AddRaw(coffer, id, {1});
  // Four bytes for the pair, three for the replacement character, two for the accented letter and
  // one for the terminator. The size calculation must count the lone surrogate as its replacement,
  // or the computed total would not match the bytes written.
  EXPECT_EQ(coffer.FrameIDSize(0), 4 + 3 + 2 + 1);
  const TBytes b = Saved(coffer);
  EXPECT_EQ(static_cast<int64_t>(b.size()), coffer.CalculateTotalSize());
  TCoffer back;
  ASSERT_EQ(Load(back, b), cfrSuccess);
  ASSERT_EQ(back.FrameCount(), 1);
  // Such a name does not come back unchanged: the lone surrogate is replaced on saving, so looking
  // the frame up by its original ID would not match after a reload.
  EXPECT_EQ(back.Frame(0)->ID, String(u"\U0001F600\uFFFD\u00E9"));
}

TEST(FrameRecord, OptionalFieldsComeInOrderGroupDataLengthCRC) {
  const TBytes payload = {9, 8, 7, 6, 5};
  TCoffer coffer(u"EXMP");
  coffer.FrameNameEncoding = cffneUTF8;
  TCofferFrame* frame = AddRaw(coffer, u"F", payload);
  frame->CRCWrite = true;
  frame->SetGroupIdentifier(7);
  frame->DataLengthIndicator = true;
  // The value is stored as set and is not compared with the payload, which here has five bytes.
  // Its five distinct non-zero bytes also show a wrong byte order or a field cut to 32 bits.
  frame->DataLengthIndicatorValue = 0x1122334455;
  const TBytes b = Saved(coffer);
  // Offset 22, behind the header and "F" with its terminator, is where the size field starts. From
  // there the flags are at +8, the type at +10, the group at +11, the data length at +19, the CRC
  // at +27 and the payload at +31.
  size_t at = 20 + 2;
  EXPECT_EQ(LE(b, at, 8), payload.size() + 8 + 8 + 4);
  EXPECT_EQ(LE(b, at + 8, 2), 0x0031u);
  EXPECT_EQ(frame->Flags, 0x0031);
  EXPECT_EQ(LE(b, at + 11, 8), 7u);
  EXPECT_EQ(LE(b, at + 19, 8), 0x1122334455u);
  // The frame's CRC covers the payload alone, without the optional fields in front of it. After
  // the save the frame holds the same value in CRC32Value.
  EXPECT_EQ(LE(b, at + 27, 4), CRC32(payload.data(), payload.size()));
  EXPECT_EQ(frame->CRC32Value, CRC32(payload.data(), payload.size()));
  EXPECT_EQ(TBytes(b.begin() + static_cast<long>(at + 31), b.end()), payload);

  for (bool open : {false, true}) {
    TCoffer back;
    ASSERT_EQ(Load(back, b, open), cfrSuccess);
    TCofferFrame& f = *back.Frame(0);
    EXPECT_EQ(f.GroupIdentifier(), 7);
    // Reading a frame with a CRC turns on CRCWrite as well as CRCPresent, so saving the frame
    // again keeps its checksum.
    EXPECT_TRUE(f.GroupingIdentity && f.DataLengthIndicator && f.CRCPresent && f.CRCWrite);
    EXPECT_EQ(f.DataLengthIndicatorValue, 0x1122334455);
    EXPECT_TRUE(f.CRC32Valid());
    // Once read, Size is the payload's length again: the record says 25, and the 20 bytes of
    // optional fields are taken off.
    EXPECT_EQ(f.Size, 5);
    EXPECT_EQ(f.PositionInStream, static_cast<int64_t>(at + 31));
    EXPECT_EQ(PayloadOf(f), payload);
    EXPECT_EQ(f.IsVirtual(), open);
  }
}

TEST(FrameRecord, SubFramesNestInsideTheirParentsRecord) {
  TCoffer coffer(u"EXMP");
  coffer.FrameNameEncoding = cffneUTF8;
  TCofferFrame* a = AddRaw(coffer, u"A", {0xA0, 0xA1});
  AddRaw(*a, u"B", {0xB0});
  AddRaw(*a, u"C", {0xC0, 0xC1, 0xC2});
  AddRaw(coffer, u"D", {0xD0});
  const TBytes b = Saved(coffer);

  // Name, fixed fields and payload make 14 and 16 bytes, 30 together. A's size is then 2 + 8 + 30
  // = 40: its payload, the sub-size field and both nested records. The sub-size at 33 counts the
  // nested records alone, so A's payload length is what remains, 40 - 8 - 30 = 2.
  const int64_t recordB = 2 + 11 + 1, recordC = 2 + 11 + 3;
  EXPECT_EQ(coffer.SubFrameSize(0), recordB + recordC);
  EXPECT_EQ(static_cast<int64_t>(LE(b, 22, 8)), 2 + 8 + recordB + recordC);
  EXPECT_EQ(LE(b, 30, 2), 0x0002u);
  EXPECT_TRUE(a->ParentFrame);
  EXPECT_EQ(static_cast<int64_t>(LE(b, 33, 8)), recordB + recordC);
  EXPECT_EQ(b[41], 0xA0);
  EXPECT_EQ(b[43], 'B');  // B's record follows A's payload

  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    TCoffer back;
    ASSERT_EQ(Load(back, b, open), cfrSuccess);
    ASSERT_EQ(back.FrameCount(), 2);
    TCofferFrame& ra = *back.Frame(0);
    EXPECT_EQ(PayloadOf(ra), (TBytes{0xA0, 0xA1}));
    ASSERT_EQ(ra.FrameCount(), 2);
    EXPECT_EQ(ra.Frame(0)->ID, u"B");
    // The parent link must point at the frame inside this tree, as a reader that built the child
    // elsewhere and moved it would leave it wrong.
    EXPECT_EQ(ra.Frame(0)->Parent, &ra);
    EXPECT_EQ(PayloadOf(*ra.Frame(1)), (TBytes{0xC0, 0xC1, 0xC2}));
    EXPECT_EQ(back.Frame(1)->ID, u"D");
    EXPECT_EQ(PayloadOf(*back.Frame(1)), TBytes{0xD0});
  }
}

TEST(FrameRecord, FramesWithoutAValidIDAreLeftOutWithTheirSubFrames) {
  TCoffer coffer(u"EXMP");
  TCofferFrame* a = AddRaw(coffer, u"A", {1});
  // AddRaw accepts an empty ID and the frame stays in the tree; it is saving that drops it. Its
  // child has a valid name but goes with it, because a nested record can't be written without the
  // record around it.
  TCofferFrame* unnamed = AddRaw(*a, u"", {2});
  AddRaw(*unnamed, u"Lost", {3});
  AddRaw(coffer, u"", {4});
  AddRaw(coffer, String(u"bad\r\nname"), {5});
  AddRaw(coffer, u"Z", {6});
  const TBytes b = Saved(coffer);
  EXPECT_EQ(static_cast<int64_t>(b.size()), coffer.CalculateTotalSize());
  EXPECT_FALSE(a->ParentFrame);  // its only sub-frame has no valid ID
  // Starts as true so that the false expected below shows the call has set it.
  bool have = true;
  EXPECT_EQ(coffer.FullFrameSize(0, have), 1);
  EXPECT_FALSE(have);
  // Frame 1 is the unnamed one. It counts as nothing even though it has a payload, which keeps the
  // calculated total equal to the bytes written.
  EXPECT_EQ(coffer.FullFrameSize(1, have), 0);

  TCoffer back;
  ASSERT_EQ(Load(back, b), cfrSuccess);
  ASSERT_EQ(back.FrameCount(), 2);
  EXPECT_EQ(back.Frame(0)->ID, u"A");
  EXPECT_EQ(back.Frame(0)->FrameCount(), 0);
  EXPECT_EQ(back.Frame(1)->ID, u"Z");
}

// Encryption fields by record version. Payloads are arbitrary: only the fields are checked.
TEST(FrameRecord, EncryptionFields) {
  struct Case {
    const char* name;
    uint8_t major;
    bool global;         // the container's GlobalEncryptionID when saved
    uint8_t method;      // the frame's EncryptionMethod
    TGUID guid;          // the frame's EncryptionIDGUID
    TBytes fields;       // expected encryption fields in the record
    uint8_t readMethod;  // read back
    TGUID readGUID;
  };
  const auto xor16 = kCofferCryptXORGUID.ToBytes();
  // Method 255 says that a 16-byte GUID follows, so the whole field takes 17 bytes.
  TBytes methodAndXOR = {255};
  methodAndXOR.insert(methodAndXOR.end(), xor16.begin(), xor16.end());
  // A frame whose GUID equals the container's global one is written as the single byte 0 and read
  // back as 255 with that GUID. Without a global GUID in the header, method 0 stays 0 and takes
  // whatever GUID the reading container already holds. Version 1 has no room for a GUID, so it
  // comes back blank.
  const Case cases[] = {
      {"v1 stores the method byte alone", 1, false, 255, kCofferCryptXORGUID, {255}, 255, TGUID{}},
      {"v1 ignores the global GUID", 1, true, 255, kCofferCryptIndyDESGUID, {255}, 255, TGUID{}},
      {"v3 global GUID is method 0",
       3,
       true,
       255,
       kCofferCryptIndyDESGUID,
       {0},
       255,
       kCofferCryptIndyDESGUID},
      {"v3 other GUID is stored", 3, true, 255, kCofferCryptXORGUID, methodAndXOR, 255,
       kCofferCryptXORGUID},
      {"v2 without global stores it", 2, false, 255, kCofferCryptXORGUID, methodAndXOR, 255,
       kCofferCryptXORGUID},
      {"v2 method 0 takes the global GUID", 2, false, 0, TGUID{}, {0}, 0, kCofferCryptIndyDESGUID},
      {"v3 other methods are a byte", 3, false, 7, kCofferCryptXORGUID, {7}, 7, TGUID{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCoffer coffer(u"EXMP");
    coffer.FrameNameEncoding = cffneUTF8;
    coffer.MajorVersion = c.major;
    coffer.GlobalEncryptionID = c.global;
    TCofferFrame* frame = AddRaw(coffer, u"E", {1, 2, 3});
    frame->Encrypted = true;
    frame->EncryptionMethod = c.method;
    frame->EncryptionIDGUID = c.guid;
    const TBytes b = Saved(coffer);
    // The container keeps its default global GUID, the DES one, and that adds 16 header bytes when
    // it is saved from version 2 on. The record then begins at 36 instead of 20, and its
    // encryption fields at 49 instead of 33.
    const size_t header = 20 + (c.major >= 2 && c.global ? 16 : 0);
    const size_t fieldsAt = header + 2 + 11;
    EXPECT_EQ(LE(b, header + 2, 8), c.fields.size() + 3);
    EXPECT_EQ(LE(b, header + 10, 2), 0x0004u);
    EXPECT_EQ(TBytes(b.begin() + static_cast<long>(fieldsAt),
                     b.begin() + static_cast<long>(fieldsAt + c.fields.size())),
              c.fields);

    TCoffer back;  // its GlobalEncryptionIDGUID starts as the DES GUID
    ASSERT_EQ(Load(back, b), cfrSuccess);
    TCofferFrame& f = *back.Frame(0);
    EXPECT_TRUE(f.Encrypted);
    EXPECT_EQ(f.EncryptionMethod, c.readMethod);
    EXPECT_EQ(f.EncryptionIDGUID, c.readGUID);
    EXPECT_EQ(PayloadOf(f), (TBytes{1, 2, 3}));
  }
}

// ---- Records that do not add up -------------------------------------------------------------

TEST(FrameRecordDamage, SizeLargerThanTheStreamKeepsTheFramesBefore) {
  TCoffer coffer(u"EXMP");
  coffer.FrameNameEncoding = cffneUTF8;
  AddRaw(coffer, u"Good", {1, 2});
  AddRaw(coffer, u"Bad", {3, 4});
  AddRaw(coffer, u"After", {5});
  TBytes b = Saved(coffer);
  // The first record takes 5 + 11 + 2 = 18 bytes and "Bad" with its terminator 4 more, so the size
  // field is at 42. The assertion on 'B' at 38 guards this sum before the bytes are overwritten.
  const size_t badSize = 20 + 5 + 11 + 2 + 4;
  ASSERT_EQ(b[badSize - 4], 'B');
  PutLE(b, badSize, 1000, 8);
  for (bool open : {false, true}) {
    TCoffer back;
    ASSERT_EQ(Load(back, b, open), cfrSuccess);
    // The damaged record still gives a frame, with its name and an empty stream, because the name
    // was read before the size proved impossible. With no usable size there is no way to find the
    // next record, so "After" is not reached.
    ASSERT_EQ(back.FrameCount(), 2);
    EXPECT_EQ(PayloadOf(*back.Frame(0)), (TBytes{1, 2}));
    EXPECT_EQ(back.Frame(1)->ID, u"Bad");
    EXPECT_EQ(back.Frame(1)->Stream->GetSize(), 0);
  }
}

// Each case is a damaged record between two sound ones; the sound one before always loads.
// `after` says whether the top-level record after it is still read: it is when the damage
// is inside a parent whose own size is sound.
TEST(FrameRecordDamage, HostileLengthsEndTheListWithoutReadingOutsideTheRecord) {
  struct Case {
    const char* name;
    TBytes record;
    bool after;
  };
  TBytes subB = Record("b", 0, {}, {7});
  // Writes the given sub-size without regard to the sub-records that really follow, while the
  // record's own size is still computed from the real bytes. A test can so spoil the inner length
  // and leave the outer one right.
  auto parent = [&](int64_t subSize, const TBytes& subs, int64_t sizeOverride = -1) {
    TBytes fields;
    AppendLE(fields, static_cast<uint64_t>(subSize), 8);
    return Record("p", 0x0002, fields, {1}, subs, sizeOverride);
  };
  // Claims 10 bytes where its parent has 1 left: it would swallow the next record.
  TBytes oversizedChild = Record("c", 0, {}, {7}, {}, 10);
  TBytes negativeChild = Record("c", 0, {}, {7}, {}, -1);
  // A negative size: written as its two's complement.
  TBytes negative = Record("n", 0, {}, {1, 2});
  // The size starts at offset 2, behind "n" and its terminator. It has to be patched in afterwards
  // because Record takes a negative override as a request to compute the size.
  PutLE(negative, 2, static_cast<uint64_t>(int64_t{-5}), 8);
  // An impossible sub-size is a fault in the parent's own fields, so the list ends at the parent
  // even though its record size is right. A fault in a child ends just the sub-list. The flags
  // 0x0031 ask for 8 + 8 + 4 = 20 bytes of fields where the record has 3, and method 255 asks for
  // 16 GUID bytes where 2 are left.
  const Case cases[] = {
      {"negative size", negative, false},
      {"fields do not fit (group, DLI, CRC in 3 bytes)", Record("f", 0x0031, {}, {1, 2, 3}), false},
      {"GUID does not fit", Record("g", 0x0004, {255, 1, 2}, {}), false},
      {"sub-size larger than the record", parent(1000, subB), false},
      {"negative sub-size", parent(-8, subB), false},
      {"sub-record larger than the sub area",
       parent(static_cast<int64_t>(oversizedChild.size()), oversizedChild), true},
      {"sub-record with a negative size",
       parent(static_cast<int64_t>(negativeChild.size()), negativeChild), true},
      {"sub-area holding half a record", parent(5, TBytes(5, 'x')), true},
  };
  for (const Case& c : cases) {
    for (bool open : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (open ? " (open)" : " (load)"));
      TBytes records = Record("first", 0, {}, {9, 9});
      records.insert(records.end(), c.record.begin(), c.record.end());
      const TBytes last = Record("last", 0, {}, {4});
      records.insert(records.end(), last.begin(), last.end());
      const TBytes bytes = Container(records);
      TCoffer back;
      ASSERT_EQ(Load(back, bytes, open), cfrSuccess);
      ASSERT_GE(back.FrameCount(), 2);
      EXPECT_EQ(PayloadOf(*back.Frame(0)), (TBytes{9, 9}));
      const bool lastRead = back.Frame(back.FrameCount() - 1)->ID == u"last";
      EXPECT_EQ(lastRead, c.after);
      // The damaged record counts as a frame in every case, so the list holds two frames when
      // reading stops there and three when it goes on to "last".
      EXPECT_EQ(back.FrameCount(), c.after ? 3 : 2);
      if (lastRead) {
        EXPECT_EQ(PayloadOf(*back.Frame(2)), TBytes{4});
      }
      // Nothing a window covers lies outside the container's bytes.
      for (int64_t i = 0; i < back.FrameCount(); ++i) {
        TCofferFrame& f = *back.Frame(i);
        if (f.Stream->GetSize() > 0) {
          EXPECT_LE(f.PositionInStream + f.Stream->GetSize(), static_cast<int64_t>(bytes.size()));
        }
      }
    }
  }
}

TEST(FrameRecordDamage, NameRunningToTheEndOfTheStream) {
  // Damage, and no frame: the name is never decoded, whatever its length.
  TBytes records = Record("first", 0, {}, {1});
  const std::string longName(200000, 'n');
  records.insert(records.end(), longName.begin(), longName.end());  // no terminator
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "load");
    TCoffer back;
    ASSERT_EQ(Load(back, Container(records), open), cfrSuccess);
    // Unlike a record with a bad size, a name without its terminator leaves no frame behind. The
    // unread count starts at the record's first byte, so it equals the length of the name.
    ASSERT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(back.Frame(0)->ID, u"first");
    EXPECT_EQ(back.ReadReport().DamageKind, cfrdNameUnterminated);
    EXPECT_EQ(back.ReadReport().BytesUnread, static_cast<int64_t>(longName.size()));
  }
}

TEST(FrameRecordDamage, StreamEndingRightAfterTheHeader) {
  int progress = 0;
  TCoffer back;
  // A container without records must still report progress once, so that a caller waiting for the
  // callback sees the load happen.
  back.OnProgress = [&](TCoffer&, TCofferProgressType type, double) {
    EXPECT_EQ(type, cfptLoad);
    ++progress;
  };
  ASSERT_EQ(Load(back, Container({})), cfrSuccess);
  EXPECT_EQ(back.FrameCount(), 0);
  EXPECT_EQ(progress, 1);
}

// ---- Depth --------------------------------------------------------------------------------------

int ChainDepth(TCofferFramesBase& list) {
  int depth = 0;
  // Follows the first frame of each list and ignores its siblings, so a chain must hang from frame
  // 0. An empty list gives 0. The loop needs no stack, which matters at a depth of 100000.
  for (TCofferFramesBase* l = &list; l->FrameCount() > 0; l = l->Frame(0)) ++depth;
  return depth;
}

// Any depth the setters build saves and reads back, from a file and from memory, loaded and
// opened: the writer, the reader, copies and checks walk the tree without recursing.
TEST(FrameRecordDepth, ChainsOfAnyDepthSaveAndReadBack) {
  TempDir dir;
  for (int depth : {20001, 100000}) {
    SCOPED_TRACE(depth);
    // Builds one path with a name per level, "L->L->L" for a depth of three. SetText creates the
    // frames on the way, so a single call makes the whole chain with the text at its innermost
    // frame.
    String path = u"L";
    for (int i = 1; i < depth; ++i) path += u"->L";
    TCoffer coffer(u"EXMP");
    ASSERT_NE(coffer.SetText(path, u"leaf"), nullptr);
    ASSERT_NE(coffer.SetText(u"after", u"top"), nullptr);
    coffer.SetWriteCRC32ForFrames(true);
    const String file = NameOf(dir.path() / "deep.cofr");
    ASSERT_EQ(coffer.SaveToFile(file), cfrSuccess);
    const TBytes saved = FileBytes(dir.path() / "deep.cofr");
    EXPECT_EQ(coffer.CalculateTotalSize(), static_cast<int64_t>(saved.size()));

    for (bool open : {false, true}) {
      TCoffer back;
      ASSERT_EQ(open ? back.OpenFile(file) : back.LoadFromFile(file), cfrSuccess);
      EXPECT_FALSE(back.ReadReport().Damaged());
      EXPECT_EQ(ChainDepth(back), depth);
      EXPECT_EQ(back.GetText(path), u"leaf");
      EXPECT_EQ(back.GetText(u"after"), u"top");
      if (depth > 20001) continue;  // the rest takes the same walks: kept quick under sanitizers
      const TCofferCRCReport crcs = back.CheckCRCs();
      // One for each level of the chain and one for "after": the frames in between have no text of
      // their own but carry a checksum all the same.
      EXPECT_EQ(crcs.FramesChecked, depth + 1);
      EXPECT_TRUE(crcs.Valid());
      // A copy of the whole tree saves the same bytes; a frame's copy takes its sub-frames.
      TCoffer copy;
      copy.Assign(back);
      EXPECT_TRUE(Saved(copy) == saved);  // (not printed: it is large)
      TCofferFrame detached;
      ASSERT_TRUE(detached.Assign(back.Frame(0)));
      // The detached frame stands for the first level itself, and ChainDepth counts what lies
      // below it, hence one less.
      EXPECT_EQ(ChainDepth(detached), depth - 1);
    }
  }
}

// A file deeper than the reader's limit loads up to it and says which limit it met.
TEST(FrameRecordDepth, FilesDeeperThanTheLimitStopAtItNamingIt) {
  TCoffer coffer(u"EXMP");
  TCofferFramesBase* list = &coffer;
  // AddRaw returns the new frame, which becomes the list for the next round, so every frame is
  // nested in the one before.
  for (int i = 0; i < 50; ++i) list = AddRaw(*list, u"L", {static_cast<uint8_t>(i)});
  AddRaw(coffer, u"after", {1});
  const TBytes bytes = Saved(coffer);
  for (bool open : {false, true}) {
    // A limit of 50 equals the real depth and must pass without damage, so the limit is the
    // deepest level still read. With 10, the eleventh level is the first one refused.
    for (int limit : {50, 10}) {
      TCoffer back;
      back.MaxFrameDepth = limit;
      ASSERT_EQ(Load(back, bytes, open), cfrSuccess);
      EXPECT_EQ(ChainDepth(back), limit);
      // The deep record ends its own list only: the next top-level record is read.
      ASSERT_EQ(back.FrameCount(), 2);
      const TCofferReadReport& report = back.ReadReport();
      EXPECT_EQ(report.DamageKind, limit < 50 ? cfrdTooDeep : cfrdNone);
      EXPECT_EQ(report.DepthLimit, limit);
      if (limit < 50) {
        EXPECT_EQ(ReadDamageToText(report),
                  "sub-frames nested deeper than the depth limit of 10 levels (MaxFrameDepth)");
      }
    }
  }
}

// Records nested 100000 deep, built by hand: read whole by default; under a lower limit the
// reader stops there, skips the rest of the deep record by its size, and reads the
// top-level record after it.
TEST(FrameRecordDepth, HostileNestingLoadsUpToTheLimit) {
  constexpr int kLevels = 100000;
  // Record of level i: "a\0", size, flags, type, sub-size, then level i+1's record.
  std::vector<int64_t> length(kLevels + 1, 0);
  // The lengths are worked out from the inside out, since each record contains the next one whole:
  // 13 for the innermost, then 34, 55 and so on, 21 more per level. The forward loop that writes
  // the bytes needs them all beforehand.
  length[kLevels - 1] = 2 + 11;  // innermost: no payload, no sub-frames
  for (int i = kLevels - 2; i >= 0; --i) length[i] = 2 + 11 + 8 + length[i + 1];
  TBytes records;
  records.reserve(static_cast<size_t>(length[0]) + 64);
  for (int i = 0; i < kLevels; ++i) {
    Append(records, {'a', 0});
    const bool inner = i == kLevels - 1;
    // The stored size is the 8-byte sub-size field plus the nested record; there is no payload.
    // The sub-size written below is the same number without those 8.
    AppendLE(records, inner ? 0 : static_cast<uint64_t>(8 + length[i + 1]), 8);
    AppendLE(records, inner ? 0 : 0x0002, 2);
    records.push_back(0);
    if (!inner) AppendLE(records, static_cast<uint64_t>(length[i + 1]), 8);
  }
  // Besides showing that reading resumes after the deep record, this frame has the single payload
  // byte in the tree. SaveToStream turns down a container with nothing but empty frames, so the
  // save below depends on it.
  const TBytes last = Record("last", 0, {}, {4});
  records.insert(records.end(), last.begin(), last.end());
  const TBytes bytes = Container(records);
  for (bool open : {false, true}) {
    for (int limit : {kMaxFrameDepth, 1000}) {
      // Makes the expectation hold whether the default limit is above or below the number of
      // levels built.
      const int expected = std::min(limit, kLevels);
      TCoffer back;
      back.MaxFrameDepth = limit;
      ASSERT_EQ(Load(back, bytes, open), cfrSuccess);
      EXPECT_EQ(ChainDepth(back), expected);
      ASSERT_EQ(back.FrameCount(), 2);
      EXPECT_EQ(back.Frame(1)->ID, u"last");
      EXPECT_EQ(back.ReadReport().DamageKind, limit < kLevels ? cfrdTooDeep : cfrdNone);
      if (limit >= kLevels) continue;  // a whole deep tree's round trip is tested above
      // The tree as read saves and reads back the same.
      TMemoryStream out;
      ASSERT_EQ(back.SaveToStream(out), cfrSuccess);
      TCoffer again;
      const TBytes saved = ReadAll(out);
      ASSERT_EQ(Load(again, saved), cfrSuccess);
      EXPECT_EQ(ChainDepth(again), expected);
    }
  }
}

// ---- What the reader reports ----------------------------------------------------------------

TBytes GuidBytes(uint8_t seed) {
  TBytes g(16);
  // Sixteen consecutive values from the seed on, 0x40 to 0x4F for a seed of 0x40, so a GUID read
  // from a wrong offset would not compare equal.
  for (int i = 0; i < 16; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i);
  return g;
}

// A version-3 container whose header carries a global GUID (UTF-8 names).
TBytes ContainerWithGlobalGUID(const TBytes& guid, const TBytes& records) {
  // The GUID lies behind the fixed header, so its 16 bytes are part of the declared size. Flag
  // 0x0004 announces it and 0x0001 the UTF-8 names.
  TBytes out = Header(3, 0x0001 | 0x0004, static_cast<int64_t>(guid.size() + records.size()));
  out.insert(out.end(), guid.begin(), guid.end());
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

TEST(ReadReport, ContainersReadWholeAreNotDamaged) {
  const TBytes guid = GuidBytes(0x40);
  TBytes methodAndGuid = {255};
  methodAndGuid.insert(methodAndGuid.end(), guid.begin(), guid.end());
  TBytes subs = Record("b", 0, {}, {2});
  TBytes subFields;
  AppendLE(subFields, subs.size(), 8);
  struct Case {
    const char* name;
    TBytes bytes;
    int64_t frames;
  };
  const Case cases[] = {
      {"no records", Container({}), 0},
      {"two records", Container(Concat({Record("a", 0, {}, {1}), Record("b", 0, {}, {})})), 2},
      {"nested records", Container(Record("p", 0x0002, subFields, {1}, subs)), 1},
      // Read right, though a save writes it 16 bytes shorter (method byte 0 alone).
      {"GUID spelt out although it is the global one",
       ContainerWithGlobalGUID(guid, Record("e", 0x0004, methodAndGuid, {7, 7})), 1},
      {"version 1", Container(Record("v", 0x0004, {3}, {5}), 1), 1},
  };
  for (const Case& c : cases) {
    for (bool open : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (open ? " (open)" : " (load)"));
      TCoffer back;
      ASSERT_EQ(Load(back, c.bytes, open), cfrSuccess);
      EXPECT_EQ(back.FrameCount(), c.frames);
      const TCofferReadReport& report = back.ReadReport();
      EXPECT_FALSE(report.Damaged());
      EXPECT_TRUE(report.EndReached);
      EXPECT_EQ(report.DamageKind, cfrdNone);
      // An offset of -1 means that no damage was found; 0 could be taken for a real position.
      EXPECT_EQ(report.DamageOffset, -1);
      EXPECT_EQ(report.BytesUnread, 0);
    }
  }
  TCoffer back;
  ASSERT_EQ(Load(back, cases[1].bytes), cfrSuccess);
  // Clearing the container also resets the report: EndReached, true after the load above, goes
  // back to false. A report must therefore be read before the container is cleared.
  back.Clear();
  EXPECT_EQ(back.ReadReport().DamageOffset, -1);
  EXPECT_FALSE(back.ReadReport().EndReached);
}

TEST(ReadReport, NamesTheFirstDamagedRecordAndWhatWasLeft) {
  const TBytes first = Record("first", 0, {}, {9, 9});
  const TBytes last = Record("last", 0, {}, {4});
  // The first record has 6 + 11 + 2 = 19 bytes, so the second one starts at 39. Offsets in the
  // report count from the start of the container, header included.
  const int64_t at = 20 + static_cast<int64_t>(first.size());  // offset of the second record
  TBytes oversizedChild = Record("c", 0, {}, {7}, {}, 10);
  TBytes parentFields;
  AppendLE(parentFields, oversizedChild.size(), 8);
  const TBytes parent = Record("p", 0x0002, parentFields, {1}, oversizedChild);
  struct Case {
    const char* name;
    TBytes second;  // the record after "first"; "last" follows it
    TCofferRecordDamage kind;
    int64_t offset;  // of the damaged record
    bool endReached;
  };
  // The nested case is found 22 bytes into its parent, behind the name, the fixed fields, the
  // sub-size and one payload byte, at offset 61. The report names the damaged child's own offset,
  // not the parent's.
  const Case cases[] = {
      {"size past the end", Record("x", 0, {}, {1}, {}, 1000), cfrdSizeOutOfRange, at, false},
      {"fields longer than the record", Record("f", 0x0031, {}, {1, 2, 3}), cfrdFieldsOverrun, at,
       false},
      {"empty name", Record("", 0, {}, {1}), cfrdBadName, at, false},
      // Its parent's size still holds: the reading resumes after the parent, with "last".
      {"damaged sub-record", parent, cfrdSizeOutOfRange, at + 2 + 11 + 8 + 1, true},
  };
  for (const Case& c : cases) {
    for (bool open : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (open ? " (open)" : " (load)"));
      const TBytes records = Concat({first, c.second, last});
      TCoffer back;
      ASSERT_EQ(Load(back, Container(records), open), cfrSuccess);
      const TCofferReadReport& report = back.ReadReport();
      EXPECT_TRUE(report.Damaged());
      EXPECT_EQ(report.DamageKind, c.kind);
      EXPECT_EQ(report.DamageOffset, c.offset);
      EXPECT_EQ(report.EndReached, c.endReached);
      // The unread bytes run from the start of the damaged record to the end of the container,
      // "last" included: 14 + 17 = 31 in the first case. When reading resumes after the parent the
      // count is 0, though the report still says damaged.
      EXPECT_EQ(report.BytesUnread,
                c.endReached ? 0 : 20 + static_cast<int64_t>(records.size()) - at);
    }
  }

  // Cut inside the fixed fields, or inside the name, at the end of the container.
  const struct {
    const char* name;
    TBytes tail;
    TCofferRecordDamage kind;
  } cut[] = {{"fixed fields", {'a', 'b', 0, 1, 2, 3}, cfrdHeaderCut},
             {"name", {'a', 'b', 'c'}, cfrdNameUnterminated}};
  // These tails must be the last bytes of the container, as anything after them would be read as
  // the rest of the record. The first has its name but 3 of the 11 fixed bytes, the second lacks
  // even the terminator.
  for (const auto& c : cut) {
    SCOPED_TRACE(c.name);
    TCoffer back;
    ASSERT_EQ(Load(back, Container(Concat({first, c.tail}))), cfrSuccess);
    EXPECT_EQ(back.ReadReport().DamageKind, c.kind);
    EXPECT_EQ(back.ReadReport().DamageOffset, at);
    EXPECT_EQ(back.ReadReport().BytesUnread, static_cast<int64_t>(c.tail.size()));
  }
}

TEST(ReadReport, ContainerCutShortOrFollowedByOtherBytes) {
  const TBytes records = Concat({Record("a", 0, {}, {1}), Record("b", 0, {}, {2})});
  // The header declares ten bytes more than there are: no record is damaged, but the
  // container does not end where it says.
  TBytes cut = Header(3, 0x0001, static_cast<int64_t>(records.size()) + 10);
  cut.insert(cut.end(), records.begin(), records.end());
  TMemoryStream cutStream;
  cutStream.WriteBuffer(cut.data(), static_cast<int64_t>(cut.size()));
  cutStream.SetPosition(0);
  TCoffer back;
  ASSERT_EQ(back.LoadFromStream(cutStream), cfrSuccess);
  EXPECT_EQ(back.FrameCount(), 2);
  // Damaged() covers more than DamageKind: it is true here because the declared end was not
  // reached, though no record is at fault. Checking DamageKind alone would miss a container cut
  // between two records.
  EXPECT_TRUE(back.ReadReport().Damaged());
  EXPECT_FALSE(back.ReadReport().EndReached);
  EXPECT_EQ(back.ReadReport().DamageKind, cfrdNone);

  // Another container right behind this one is not read as frames of the first.
  TBytes two = Container(records);
  const TBytes next = Container(Record("other", 0, {}, {3}));
  two.insert(two.end(), next.begin(), next.end());
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "load");
    TMemoryStream stream;
    stream.WriteBuffer(two.data(), static_cast<int64_t>(two.size()));
    stream.SetPosition(0);
    TCoffer first;
    ASSERT_EQ(open ? first.OpenStream(stream) : first.LoadFromStream(stream), cfrSuccess);
    EXPECT_EQ(first.FrameCount(), 2);
    EXPECT_FALSE(first.ReadReport().Damaged());
    // The stream stops where the first container's declared size ends, at 20 + 28 = 48, so a
    // caller can read the next container from there.
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(two.size() - next.size()));
  }
}

// ---- Long names ---------------------------------------------------------------------------------

TEST(FrameRecordNames, LongNamesReadBackExactly) {
  // Long enough to cross many read blocks, with sequences of every length cut by them.
  String mixed;
  // A round is 10 bytes in UTF-8, so cuts every 4096 bytes would fall 6, 2, 8, 4 and 0 bytes into
  // a round: between characters, then inside the two-, four- and three-byte sequences, then on a
  // round's start.
  for (int i = 0; i < 40000; ++i) {
    mixed += u'a';
    mixed += static_cast<char16_t>(0x00E9);  // two UTF-8 bytes
    mixed += static_cast<char16_t>(0x20AC);  // three
    mixed += u"\U0001F600";                  // four, a surrogate pair
  }
  const String ascii(300001, u'n');
  for (TCofferFrameNameEncoding encoding : {cffneUTF8, cffneUnicode}) {
    for (const String* name : {static_cast<const String*>(&mixed), &ascii}) {
      for (bool open : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << (encoding == cffneUTF8 ? "UTF-8" : "UTF-16")
                     << (name == &mixed ? " mixed" : " ascii") << (open ? " (open)" : " (load)"));
        TCoffer coffer;
        coffer.FrameNameEncoding = encoding;
        coffer.AddFrame(*name)->SetBytes(TBytes{1, 2, 3});
        coffer.AddFrame(u"after")->SetBytes(TBytes{4});
        const TBytes bytes = Saved(coffer);
        TCoffer back;
        ASSERT_EQ(Load(back, bytes, open), cfrSuccess);
        ASSERT_EQ(back.FrameCount(), 2);
        // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both names, hundreds
        // of thousands of characters long.
        EXPECT_TRUE(back.Frame(0)->ID == *name);
        EXPECT_EQ(PayloadOf(*back.Frame(0)), (TBytes{1, 2, 3}));
        EXPECT_EQ(back.Frame(1)->ID, u"after");
        EXPECT_FALSE(back.ReadReport().Damaged());
      }
    }
  }
}

TEST(FrameRecordNames, MalformedUTF8InALongNameDecodesAsAWhole) {
  // Broken sequences placed across every 4 KiB boundary the reader might cut at.
  TBytes name;
  // The seed is fixed and the generator's output is defined by the standard, so the name is the
  // same on each run and a failure can be repeated.
  std::mt19937 random(7);
  while (name.size() < 70000) {
    const uint8_t pick = static_cast<uint8_t>(random() % 6);
    // None of the pieces holds a zero byte, which would end the name early. Neighbours may also
    // join up: E2 82 followed by a stray 82 is a whole three-byte character, so the right decoding
    // depends on what stands on the other side of a cut.
    const TBytes pieces[] = {
        {'x'}, {0xC3, 0xA9}, {0xE2, 0x82}, {0x82, 0x82, 0x82, 0x82}, {0xF0, 0x9F, 0x98}, {0xFF}};
    name.insert(name.end(), pieces[pick].begin(), pieces[pick].end());
  }
  // Record with an empty name contributes the terminator, the fixed fields and the payload, so
  // joining it to the raw bytes makes one record with this name.
  const TBytes record = Concat({TBytes(name.begin(), name.end()), Record("", 0, {}, {6})});
  TCoffer back;
  ASSERT_EQ(Load(back, Container(record)), cfrSuccess);
  ASSERT_EQ(back.FrameCount(), 1);
  // The expected ID comes from decoding the whole name in one call. A reader that decoded block by
  // block without carrying over an unfinished sequence would put replacement characters in other
  // places.
  EXPECT_TRUE(back.Frame(0)->ID == UTF8ToUTF16(name.data(), name.size()));
  EXPECT_EQ(PayloadOf(*back.Frame(0)), TBytes{6});
}

// ---- Out of memory ------------------------------------------------------------------------------

// A memory stream whose reads past a point fail as an allocation would.
class StarvedStream : public TMemoryStream {
 public:
  explicit StarvedStream(int64_t limit) : FLimit(limit) {}
  int64_t Read(void* buffer, int64_t count) override {
    // The test is on where the read would end, before anything is copied, so a read that starts
    // below the limit but crosses it fails whole and leaves the position alone. Writing is not
    // affected, which lets the test fill the stream first.
    if (GetPosition() + count > FLimit) throw std::bad_alloc();
    return TMemoryStream::Read(buffer, count);
  }

 private:
  int64_t FLimit;
};

TEST(OutOfMemory, IsNeitherDamageNorAnEmptyPayload) {
  const TBytes bytes =
      Container(Concat({Record("a", 0, {}, {1}), Record("b", 0, {}, TBytes(64, 2))}));
  const int64_t limit = static_cast<int64_t>(bytes.size()) - 10;  // inside b's payload
  // The three ways of reading from a stream must all let the exception through. Turning it into a
  // result code or a damage report would make a sound container look broken, or a payload look
  // empty.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    StarvedStream stream(limit);
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    TCoffer back;
    switch (how) {
      case 0:
        EXPECT_THROW(back.LoadFromStream(stream), std::bad_alloc);
        break;
      case 1:
        EXPECT_THROW(back.LoadDataFromStream(stream), std::bad_alloc);
        break;
      default:
        // LoadFrame reads a record and no container header, so the stream is set past the 20
        // header bytes.
        stream.SetPosition(20);
        EXPECT_THROW(back.LoadFrame(stream), std::bad_alloc);
        break;
    }
  }
}

// ---- Versions -----------------------------------------------------------------------------------

TEST(ContainerVersion, FourAndAboveAreRefused) {
  TBytes bytes = Container(Record("a", 0, {}, {1}), 4);
  TCoffer back;
  EXPECT_EQ(Load(back, bytes), cfrUnsupportedVersion);
  EXPECT_EQ(back.FrameCount(), 0);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  stream.SetPosition(0);
  EXPECT_EQ(back.LoadDataFromStream(stream), cfrUnsupportedVersion);
  // A refused read may already have moved the stream past the header, so it is rewound before the
  // next attempt.
  stream.SetPosition(0);
  EXPECT_EQ(back.OpenStream(stream), cfrUnsupportedVersion);

  TCoffer coffer(u"EXMP");
  AddRaw(coffer, u"A", {1});
  coffer.MajorVersion = 4;
  TMemoryStream out;
  EXPECT_EQ(coffer.SaveDataToStream(out), cfrUnsupportedVersion);
  EXPECT_EQ(coffer.SaveToStream(out), cfrUnsupportedVersion);
  // Neither refused save has written a byte, so the version must be checked before the header goes
  // out. This also lets the same stream serve for the save that follows.
  EXPECT_EQ(out.GetSize(), 0);
  // With the second argument set, the unsupported version no longer stops the save: the container
  // is written as version 3, as the byte at offset 8 shows.
  EXPECT_EQ(coffer.SaveToStream(out, true), cfrSuccess);
  EXPECT_EQ(ReadAll(out)[8], 3);
}

}  // namespace
}  // namespace coffer
