// SPDX-License-Identifier: MIT
// Loading, opening and saving containers through files, streams and memory: round trips of
// every content kind, result codes, CRC checks and the two events.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "coffer/platform/files.h"
#include "coffer/platform/text.h"
#include "support/test_util.h"

namespace coffer {
namespace {

namespace fs = std::filesystem;
using namespace test;

// What the writer stores for a frame: its payload, then a by-reference object's bytes.
TBytes StoredBytes(TCofferFrame& frame) {
  // A frame read back from a container has the object's bytes inside its one payload, while the
  // frame that was built keeps them in a separate stream. Joining the two parts here gives the
  // bytes to expect from the reader; a frame with no by-reference object yields its payload alone.
  TBytes bytes = PayloadOf(frame);
  if (TStream* object = frame.SourceGEOBStream()) {
    const TBytes more = ReadAll(*object);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

// Every content kind, nested frames, groups, frame CRCs, a compressed and an encrypted
// frame, and an encapsulated object written from a caller's stream.
class RichContainer {
 public:
  RichContainer() : coffer(u"EXMP"), object(std::make_unique<TMemoryStream>()) {
    const TBytes objectBytes = Pattern(3000, 5);
    object->WriteBuffer(objectBytes.data(), static_cast<int64_t>(objectBytes.size()));
    // The encryption settings and the crypting class come first because the Secret frame further
    // down is encrypted with them while the container is still being built.
    coffer.GlobalEncryptionID = true;
    coffer.GlobalEncryptionIDGUID = kCofferCryptXORGUID;
    coffer.AssignCryptingClass(MakeCrypt(false, u"secret"));

    TCoffer& c = coffer;
    c.SetText(u"Text", u"Hello, w\u00F6rld \u2713");
    c.SetTextUTF8(u"Text8", u"caf\u00E9");
    c.SetTextANSI(u"TextA", u"Gr\u00FC\u00DFe");
    c.SetTextInformation(u"Info", u"desc", u"text");
    c.SetTextInformationLan(u"Lang", u"d", TLanguageID{'e', 'n', 'g'}, u"t");
    c.SetComment(u"Comment", u"comment", TLanguageID{'d', 'e', 'u'}, u"cd");
    c.SetURL(u"URL", u"https://example.org/");
    c.SetUserDefinedURLLink(u"WXXX", u"http://x.test/", u"link");
    c.SetUFID(u"UFID", u"owner", u"identifier");
    c.AddFrame(u"TXXX")->SetTXXX(u"key", u"value");
    // The unsigned values lie above the signed maximum of their width (250 > 127, 65000 > 32767,
    // 4000000000 > 2147483647), and the 64-bit pair uses the ends of the range, so a mix-up of
    // sign or width changes the value.
    c.SetInteger8(u"I8", -5);
    c.SetIntegerU8(u"U8", 250);
    c.SetInteger16(u"I16", -30000);
    c.SetIntegerU16(u"U16", 65000);
    c.SetInteger32(u"I32", -2000000000);
    c.SetIntegerU32(u"U32", 4000000000u);
    c.SetInteger64(u"I64", std::numeric_limits<int64_t>::min());
    c.SetIntegerU64(u"U64", std::numeric_limits<uint64_t>::max());
    // 1.5, -2.25 and the date 45000.5 below have exact binary forms, which lets the tests compare
    // what they read back with plain equality instead of a tolerance.
    c.SetFloat32(u"F32", 1.5f);
    c.SetFloat64(u"F64", -2.25);
    c.SetDateTime(u"Date", 45000.5);
    c.SetGUID(u"GUID", kCofferCryptXORGUID);
    c.SetFileTime(u"FileTime", 1, 2);
    c.SetBytes(u"Bytes", Pattern(200000, 1));  // several buffer lengths
    c.SetGEOB(u"GEOB", u"text/plain", u"a.txt", u"an object", Pattern(500, 9));
    c.AddFrame(u"GEOBStream")
        ->SetGEOBStream(u"application/x", u"b.bin", u"by reference", object.get());
    c.AddFrame(u"Empty");
    c.SetText(u"Zip", String(4000, u'z'))->Compress();
    // Encrypt returns 0 on success. A failure here is recorded against the test that builds the
    // container, though construction carries on.
    EXPECT_EQ(c.SetText(u"Secret", u"classified")->Encrypt(), 0);
    // A frame with a group identifier is looked up under that group: the round trip calls
    // SetGroupingContext(5) before it asks for this name.
    TCofferFrame* grouped = c.AddFrame(u"Grouped");
    grouped->SetGroupIdentifier(5);
    grouped->SetText(u"in group 5");
    c.SetText(u"Album", u"album");
    // The arrows separate levels. Album->Track is never set on its own, so this path also has to
    // create the frame between Album and Title.
    c.SetText(u"Album->Track->Title", u"title");
    c.SetInteger32(u"Album->Track->Number", 7);
    c.SetText(u"Album->Other", u"other");
    // Three different places get a frame CRC: a top-level frame, one two levels down, and one
    // whose data comes partly from the caller's stream, where the checksum must cover the object's
    // bytes too.
    c.Frame(0)->CRCWrite = true;
    c.FindFrame(u"Album->Track->Title")->CRCWrite = true;
    c.FindFrame(u"GEOBStream")->CRCWrite = true;
  }

  TCoffer coffer;
  // Owned here; the GEOBStream frame is given only the raw pointer. Saving the container and
  // computing StoredBytes both read through it, so keep this object alive for as long as either
  // may happen.
  std::unique_ptr<TMemoryStream> object;
};

// Walks both trees in step, with the built container as expected and the parsed one as actual; the
// two are not interchangeable, since the expected side supplies StoredBytes and CRCWrite. A count
// mismatch ends only the current level, before an index could run past the shorter list, and the
// callers continue.
void ExpectSameTree(TCofferFramesBase& expected, TCofferFramesBase& actual, uint8_t version) {
  ASSERT_EQ(actual.FrameCount(), expected.FrameCount());
  for (int64_t i = 0; i < expected.FrameCount(); ++i) {
    TCofferFrame& e = *expected.Frame(i);
    TCofferFrame& a = *actual.Frame(i);
    // Traces pile up through the recursion, so a failure in a nested frame is printed with the IDs
    // of its parents as well.
    SCOPED_TRACE(ToUtf8(e.ID));
    EXPECT_EQ(a.ID, e.ID);
    EXPECT_EQ(a.FrameType, e.FrameType);
    EXPECT_EQ(a.Compressed, e.Compressed);
    EXPECT_EQ(a.Encrypted, e.Encrypted);
    EXPECT_EQ(a.GroupingIdentity, e.GroupingIdentity);
    EXPECT_EQ(a.GroupIdentifier(), e.GroupIdentifier());
    EXPECT_EQ(a.DataLengthIndicator, e.DataLengthIndicator);
    if (e.DataLengthIndicator) {
      EXPECT_EQ(a.DataLengthIndicatorValue, e.DataLengthIndicatorValue);
    }
    // Reading a frame that carries a CRC also turns its CRCWrite on, so a later save writes the
    // checksum again. The container's own CRC behaves differently: its WriteCRC stays off after a
    // load.
    EXPECT_EQ(a.CRCWrite, e.CRCWrite);
    EXPECT_EQ(a.CRCPresent, e.CRCWrite);
    if (a.CRCPresent) {
      EXPECT_TRUE(a.CRC32Valid());
    }
    if (e.Encrypted) {
      EXPECT_EQ(a.EncryptionMethod, e.EncryptionMethod);
      // A version 1 container is expected to come back with an empty encryption GUID even though
      // the built frame has one; versions 2 and 3 must return it.
      EXPECT_EQ(a.EncryptionIDGUID, version == 1 ? TGUID{} : e.EncryptionIDGUID);
    }
    EXPECT_EQ(PayloadOf(a), StoredBytes(e));
    // A frame is itself a list of frames, so the same check runs on its children; a frame without
    // children ends the descent.
    ExpectSameTree(e, a, version);
  }
}

// ---- Round trips ---------------------------------------------------------------------------

enum class Via { File, Stream, Memory };

// The parameters are, in order: the way in, open (true) or load (false), the major version, and
// whether a buffer is used.
class RoundTrip : public testing::TestWithParam<std::tuple<Via, bool, int, bool>> {};

// Saves the rich container, reads it back through the chosen entry point, compares the trees, then
// the typed getters, and finally saves a fresh copy. The tree comparison has to precede the
// decompression and decryption below, because it expects both flags and the stored payload as
// written.
TEST_P(RoundTrip, EveryContentKindComesBackAndSavesToTheSameBytes) {
  const auto [via, open, version, buffered] = GetParam();
  RichContainer rich;
  TCoffer& original = rich.coffer;
  original.MajorVersion = static_cast<uint8_t>(version);
  TempDir dir;
  const fs::path path = dir / "rich.cofr";

  TBytes saved;
  if (via == Via::File) {
    ASSERT_EQ(original.SaveToFile(NameOf(path), false, buffered), cfrSuccess);
    // The file is written under a temporary name first; after a successful save that name must be
    // gone.
    EXPECT_FALSE(fs::exists(dir / "rich.cofr.tmp"));
    saved = FileBytes(path);
  } else {
    TMemoryStream out;
    ASSERT_EQ(original.SaveToStream(out, false, buffered), cfrSuccess);
    saved = ReadAll(out);
  }
  // Saving updates Size on the container that was saved, and it must equal the number of bytes
  // produced. The byte at index 8 carries the major version.
  EXPECT_EQ(static_cast<int64_t>(saved.size()), original.Size);
  EXPECT_EQ(saved[8], version);

  TCoffer back;
  TMemoryStream source;  // for Via::Stream; must outlive the opened frames
  int result = -1;
  switch (via) {
    case Via::File:
      result =
          open ? back.OpenFile(NameOf(path), buffered) : back.LoadFromFile(NameOf(path), buffered);
      break;
    case Via::Stream:
      source.WriteBuffer(saved.data(), static_cast<int64_t>(saved.size()));
      source.SetPosition(0);
      result = open ? back.OpenStream(source, buffered) : back.LoadFromStream(source, buffered);
      // A successful read leaves the stream just past the container, in open mode too, so a caller
      // could go on with whatever follows it.
      EXPECT_EQ(source.GetPosition(), static_cast<int64_t>(saved.size()));
      break;
    case Via::Memory:
      // The overload with the block's size, and the one that trusts the header.
      if (buffered) {
        // The memory calls take no buffer flag, so this parameter chooses between the two
        // overloads instead.
        const auto size = static_cast<int64_t>(saved.size());
        result = open ? back.OpenFromMemory(saved.data(), size)
                      : back.LoadFromMemory(saved.data(), size);
      } else {
        result = open ? back.OpenFromMemory(saved.data()) : back.LoadFromMemory(saved.data());
      }
      break;
  }
  ASSERT_EQ(result, cfrSuccess);
  EXPECT_TRUE(back.Loaded);
  EXPECT_EQ(back.OpenMode(), open);
  EXPECT_EQ(back.MajorVersion, version);
  EXPECT_EQ(back.Size, static_cast<int64_t>(saved.size()));
  // Version 1 does not bring the global encryption flag back, although it was set on the container
  // that was saved.
  EXPECT_EQ(back.GlobalEncryptionID, version >= 2);
  EXPECT_EQ(back.SourceFileName(), via == Via::File ? NameOf(path) : String());
  // In open mode a frame is a window onto the source rather than a copy, so the source has to stay
  // available while payloads are read.
  EXPECT_EQ(back.Frame(0)->IsVirtual(), open);
  ExpectSameTree(original, back, static_cast<uint8_t>(version));

  // Typed getters read what the setters stored, whether the payload is a copy or a window.
  EXPECT_EQ(back.GetText(u"Text"), u"Hello, w\u00F6rld \u2713");
  EXPECT_EQ(back.GetText(u"TextA"), u"Gr\u00FC\u00DFe");
  EXPECT_EQ(back.GetIntegerU64(u"U64"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(back.GetFloat64(u"F64"), -2.25);
  EXPECT_EQ(back.GetDateTime(u"Date"), 45000.5);
  EXPECT_EQ(back.GetText(u"Album->Track->Title"), u"title");
  String mime, name, description;
  EXPECT_EQ(back.GetGEOB(u"GEOBStream", mime, name, description), Pattern(3000, 5));
  EXPECT_EQ(name, u"b.bin");
  // The grouping context steers lookups by name. It is put back to 0 afterwards because Zip and
  // Secret, looked up next, belong to no group.
  back.SetGroupingContext(5);
  EXPECT_EQ(back.GetText(u"Grouped"), u"in group 5");
  back.SetGroupingContext(0);
  TCofferFrame* zip = back.FindFrame(u"Zip");
  ASSERT_TRUE(zip->DeCompress());
  EXPECT_EQ(zip->GetText(), String(4000, u'z'));
  TCofferCryptXOR key;
  key.SetKey(u"secret");
  // The reading container was never given a crypting class, so the key is passed in directly; it
  // must match the "secret" used when the frame was built.
  ASSERT_EQ(back.FindFrame(u"Secret")->Decrypt(&key), 0);
  EXPECT_EQ(back.GetText(u"Secret"), u"classified");

  // Saving what was read, payload windows included, gives the same bytes.
  TCoffer again;
  // By now the container read above has Zip decompressed and Secret decrypted, so it no longer
  // holds what was stored. A fresh one is loaded from the same bytes, and nothing in it is touched
  // before the save.
  TBytes again_saved;
  {
    TMemoryStream out;
    TCoffer& reread = again;
    ASSERT_EQ(reread.LoadFromMemory(saved.data(), static_cast<int64_t>(saved.size())), cfrSuccess);
    ASSERT_EQ(reread.SaveToStream(out), cfrSuccess);
    again_saved = ReadAll(out);
  }
  EXPECT_EQ(again_saved, saved);
}

// Builds names such as FileOpenV2Buffered. GoogleTest needs each name to be unique and made of
// letters, digits and underscores; using all four parameters ensures the first.
std::string RoundTripName(const testing::TestParamInfo<RoundTrip::ParamType>& info) {
  const auto [via, open, version, buffered] = info.param;
  const char* viaName = via == Via::File ? "File" : (via == Via::Stream ? "Stream" : "Memory");
  return std::string(viaName) + (open ? "Open" : "Load") + "V" + std::to_string(version) +
         (buffered ? "Buffered" : "Direct");
}

// 3 ways in x 2 modes x 3 versions x 2 buffer settings give 36 cases.
INSTANTIATE_TEST_SUITE_P(EntryPoints, RoundTrip,
                         testing::Combine(testing::Values(Via::File, Via::Stream, Via::Memory),
                                          testing::Bool(), testing::Values(1, 2, 3),
                                          testing::Bool()),
                         RoundTripName);

// The opened container reads its payloads out of the saved block while it writes, so that block
// must outlive it. Equal output shows that windows are copied in full, with and without a write
// buffer.
TEST(RoundTripSaving, OpenedContainerSavesFromItsWindows) {
  RichContainer rich;
  TMemoryStream first;
  ASSERT_EQ(rich.coffer.SaveToStream(first), cfrSuccess);
  const TBytes saved = ReadAll(first);
  for (bool buffered : {false, true}) {
    TCoffer opened;
    ASSERT_EQ(opened.OpenFromMemory(saved.data(), static_cast<int64_t>(saved.size())), cfrSuccess);
    TMemoryStream out;
    ASSERT_EQ(opened.SaveToStream(out, false, buffered), cfrSuccess);
    EXPECT_EQ(ReadAll(out), saved);
    EXPECT_EQ(opened.GetText(u"Text"), u"Hello, w\u00F6rld \u2713");  // still readable
  }
}

// ---- Result codes --------------------------------------------------------------------------

TEST(ContainerResultCodes, NothingToSave) {
  TempDir dir;
  TMemoryStream out;
  TCoffer empty(u"EXMP");
  EXPECT_EQ(empty.SaveToStream(out), cfrEmpty);
  EXPECT_EQ(empty.SaveToFile(NameOf(dir / "e.cofr")), cfrEmpty);

  TCoffer unnamed(u"EXMP");
  // The container does have a frame here, but one without a name cannot be stored, which gives a
  // different code from having no frames at all.
  unnamed.AddFrame(u"")->SetText(u"no name");
  EXPECT_EQ(unnamed.SaveToStream(out), cfrOnlyEmptyFrames);
  EXPECT_EQ(unnamed.SaveToFile(NameOf(dir / "e.cofr")), cfrOnlyEmptyFrames);
  // One stream served both attempts, so a size of 0 shows that neither wrote even a header before
  // giving up.
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_FALSE(fs::exists(dir / "e.cofr"));
  EXPECT_FALSE(fs::exists(dir / "e.cofr.tmp"));
}

TEST(ContainerResultCodes, MissingFile) {
  TempDir dir;
  TCoffer coffer;
  EXPECT_EQ(coffer.LoadFromFile(NameOf(dir / "none.cofr")), cfrErrorOpeningFile);
  EXPECT_EQ(coffer.OpenFile(NameOf(dir / "none.cofr")), cfrErrorOpeningFile);
  // A directory exists under the requested name but cannot be read as a file, and must give the
  // same code as a missing one.
  fs::create_directory(dir / "folder.cofr");
  EXPECT_EQ(coffer.LoadFromFile(NameOf(dir / "folder.cofr")), cfrErrorOpeningFile);
  EXPECT_EQ(coffer.OpenFile(NameOf(dir / "folder.cofr")), cfrErrorOpeningFile);
  EXPECT_FALSE(coffer.Loaded);
}

TEST(ContainerResultCodes, NotACofferLeavesTheStreamWhereItWas) {
  TempDir dir;
  const TBytes garbage = Pattern(64, 3);
  WriteFile(dir / "g.bin", garbage);
  TCoffer coffer;
  EXPECT_EQ(coffer.LoadFromFile(NameOf(dir / "g.bin")), cfrNotCoffer);
  EXPECT_EQ(coffer.OpenFile(NameOf(dir / "g.bin")), cfrNotCoffer);
  EXPECT_EQ(coffer.LoadFromMemory(garbage.data()), cfrNotCoffer);
  EXPECT_EQ(coffer.OpenFromMemory(garbage.data(), 64), cfrNotCoffer);
  EXPECT_EQ(coffer.LoadFromMemory(nullptr), cfrNotCoffer);
  EXPECT_EQ(coffer.OpenFromMemory(nullptr), cfrNotCoffer);
  // The signature is right but the block ends after 6 bytes, before the version byte at index 8,
  // so there is no complete header to read.
  const TBytes shortBlock = {'C', 'O', 'F', 'R', 0, 0};
  EXPECT_EQ(coffer.LoadFromMemory(shortBlock.data(), 6), cfrNotCoffer);
  for (bool buffered : {false, true}) {
    TMemoryStream stream;
    stream.WriteBuffer(garbage.data(), 64);
    // Starting at 3 instead of 0 tells a restored position apart from a plain rewind to the
    // beginning.
    stream.SetPosition(3);
    EXPECT_EQ(coffer.LoadFromStream(stream, buffered), cfrNotCoffer);
    EXPECT_EQ(stream.GetPosition(), 3);
    EXPECT_EQ(coffer.OpenStream(stream, buffered), cfrNotCoffer);
    EXPECT_EQ(stream.GetPosition(), 3);
    EXPECT_EQ(coffer.LoadDataFromStream(stream), cfrNotCoffer);
  }
}

TEST(ContainerResultCodes, SubFormatFilterAppliesToTheStreamLoadsOnly) {
  TempDir dir;
  TCoffer writer(u"EXMP");
  writer.SetText(u"T", u"x");
  ASSERT_EQ(writer.SaveToFile(NameOf(dir / "s.cofr")), cfrSuccess);
  const TBytes bytes = FileBytes(dir / "s.cofr");

  TCoffer coffer;
  // The file was written with EXMP, so this filter must reject it. LoadFromFile, both memory calls
  // and LoadFromStream apply the filter; OpenFile and OpenStream, further down, do not.
  coffer.OpenFilterID = StrToCFFID(u"ABCD");
  EXPECT_EQ(coffer.LoadFromFile(NameOf(dir / "s.cofr")), cfrWrongSubFormat);
  EXPECT_EQ(coffer.LoadFromMemory(bytes.data()), cfrWrongSubFormat);
  EXPECT_EQ(coffer.OpenFromMemory(bytes.data()), cfrWrongSubFormat);
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  EXPECT_EQ(coffer.LoadFromStream(stream, true), cfrWrongSubFormat);
  // The rejected load has to put the stream back at 0: OpenStream below starts from the same
  // stream with no rewind in between.
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_EQ(coffer.FrameCount(), 0);
  // Opening a file or a stream does not filter.
  EXPECT_EQ(coffer.OpenFile(NameOf(dir / "s.cofr")), cfrSuccess);
  EXPECT_EQ(coffer.GetText(u"T"), u"x");
  EXPECT_EQ(coffer.OpenStream(stream), cfrSuccess);
  // Still one frame after two successful opens in a row: a new open replaces the previous content
  // instead of adding to it.
  EXPECT_EQ(coffer.FrameCount(), 1);

  coffer.OpenFilterID = StrToCFFID(u"EXMP");
  EXPECT_EQ(coffer.LoadFromFile(NameOf(dir / "s.cofr")), cfrSuccess);
  EXPECT_EQ(coffer.GetText(u"T"), u"x");
}

TEST(ContainerResultCodes, WriteFailures) {
  TempDir dir;
  TCoffer coffer(u"EXMP");
  coffer.SetBytes(u"Big", Pattern(5000, 1));
  coffer.SetText(u"Small", u"s");

  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    // The 5000-byte payload is far larger than the 100 allowed here, so writing breaks off
    // partway, and the failure must be reported alike with and without a buffer.
    FailingStream full(100);
    EXPECT_EQ(coffer.SaveToStream(full, false, buffered), cfrErrorWritingFile);
    // The header itself cannot be written.
    FailingStream none(0);
    EXPECT_EQ(coffer.SaveDataToStream(none), cfrErrorWritingFile);
  }

  // The target is a directory: the new file is written, but cannot take its place.
  fs::create_directory(dir / "taken.cofr");
  EXPECT_EQ(coffer.SaveToFile(NameOf(dir / "taken.cofr")), cfrErrorWritingFile);
  EXPECT_TRUE(fs::is_directory(dir / "taken.cofr"));
  // When the final step fails, the temporary file is removed as well, and the directory in the way
  // is left as it was.
  EXPECT_FALSE(fs::exists(dir / "taken.cofr.tmp"));
  // The target's folder does not exist: nothing can be created.
  EXPECT_EQ(coffer.SaveToFile(NameOf(dir / "no-such-dir" / "x.cofr")), cfrUnknownError);
}

TEST(ContainerResultCodes, ProgressHandlerErrorsEndASaveButNotALoad) {
  TempDir dir;
  TCoffer coffer(u"EXMP");
  coffer.SetText(u"A", u"a");
  coffer.SetText(u"B", u"b");
  ASSERT_EQ(coffer.SaveToFile(NameOf(dir / "p.cofr")), cfrSuccess);
  const TBytes before = FileBytes(dir / "p.cofr");

  // The third frame makes the container differ from the file on disk, so a save that got through
  // by mistake would show up in the byte comparison below.
  coffer.SetText(u"C", u"c");
  coffer.OnProgress = [](TCoffer&, TCofferProgressType, double) {
    throw std::runtime_error("cancelled");
  };
  TMemoryStream out;
  EXPECT_EQ(coffer.SaveToStream(out), cfrErrorWritingFile);
  EXPECT_EQ(coffer.SaveToFile(NameOf(dir / "p.cofr"), false, true), cfrErrorWritingFile);
  // The failed save leaves the earlier file untouched, since the new content never took its place.
  EXPECT_EQ(FileBytes(dir / "p.cofr"), before);
  EXPECT_FALSE(fs::exists(dir / "p.cofr.tmp"));

  TCoffer reader;
  reader.OnProgress = coffer.OnProgress;
  EXPECT_EQ(reader.LoadFromFile(NameOf(dir / "p.cofr")), cfrSuccess);
  // The handler throws during this load too, yet both frames of the first save, A and B, arrive; C
  // was never written to disk.
  EXPECT_EQ(reader.FrameCount(), 2);
}

// ---- Container CRC -------------------------------------------------------------------------

TEST(ContainerCRC, ValidationOutcomes) {
  TCoffer coffer(u"EXMP");
  coffer.SetText(u"A", u"alpha");
  coffer.SetText(u"B", u"beta");
  coffer.CRC.WriteCRC = true;
  TMemoryStream out;
  ASSERT_EQ(coffer.SaveToStream(out), cfrSuccess);
  const TBytes good = ReadAll(out);
  TBytes damaged = good;
  // One flipped bit in the last byte leaves the records readable: the continue case below still
  // expects both frames, and only the checksum reveals the damage.
  damaged.back() ^= 0x01;
  coffer.CRC.WriteCRC = false;
  TMemoryStream plain;
  ASSERT_EQ(coffer.SaveToStream(plain), cfrSuccess);
  const TBytes noField = ReadAll(plain);

  struct Case {
    const char* name;
    const TBytes* bytes;
    TCofferCRCErrorAction action;
    int result;
    TCofferCRCStatus status;
    int frames;
  };
  // Aborting applies to a mismatch only: the container without a CRC field loads under the abort
  // setting too, with the status unknown. An aborted load leaves no frames behind.
  const Case cases[] = {
      {"matching", &good, cfcrceaAbortLoading, cfrSuccess, cfcrcsValid, 2},
      {"damaged, abort", &damaged, cfcrceaAbortLoading, cfrCRCMismatch, cfcrcsInvalid, 0},
      {"damaged, continue", &damaged, cfcrceaContinueLoading, cfrSuccess, cfcrcsInvalid, 2},
      {"no CRC field", &noField, cfcrceaAbortLoading, cfrSuccess, cfcrcsUnknown, 2},
  };
  for (const Case& c : cases) {
    for (bool open : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (open ? " (open)" : " (load)"));
      TCoffer back;
      // Both settings have to be in place before the read, because the check is part of it.
      back.CRC.CRCStatusScan = cfcrcssValidate;
      back.CRC.OnCRCError = c.action;
      const auto size = static_cast<int64_t>(c.bytes->size());
      const int result = open ? back.OpenFromMemory(c.bytes->data(), size)
                              : back.LoadFromMemory(c.bytes->data(), size);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(back.CRC.CRCStatus(), c.status);
      EXPECT_EQ(back.FrameCount(), c.frames);
      // The address of the byte block serves as the row's identity, so only the row without a CRC
      // field expects CRCPresent to be false.
      EXPECT_EQ(back.CRC.CRCPresent(), c.bytes != &noField);
    }
  }

  // Not checked unless asked; and a container read with a CRC is saved without one.
  TCoffer back;
  ASSERT_EQ(back.LoadFromMemory(damaged.data()), cfrSuccess);
  EXPECT_EQ(back.CRC.CRCStatus(), cfcrcsUnknown);
  EXPECT_TRUE(back.CRC.CRCPresent());
  EXPECT_FALSE(back.CRC.WriteCRC);
  TMemoryStream resaved;
  ASSERT_EQ(back.SaveToStream(resaved), cfrSuccess);
  EXPECT_EQ(ReadAll(resaved)[10], 0);
}

// A file is checked through the buffer as well, and over the container's bytes only.
TEST(ContainerCRC, FileWithTrailingBytesValidates) {
  TempDir dir;
  TCoffer coffer(u"EXMP");
  coffer.SetBytes(u"A", Pattern(300000, 2));
  coffer.CRC.WriteCRC = true;
  ASSERT_EQ(coffer.SaveToFile(NameOf(dir / "c.cofr"), false, true), cfrSuccess);
  TBytes bytes = FileBytes(dir / "c.cofr");
  // If the checksum ran to the end of the file, these four bytes would change it and the abort
  // setting would make the load fail.
  bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
  WriteFile(dir / "c.cofr", bytes);
  for (bool buffered : {false, true}) {
    TCoffer back;
    back.CRC.CRCStatusScan = cfcrcssValidate;
    back.CRC.OnCRCError = cfcrceaAbortLoading;
    ASSERT_EQ(back.LoadFromFile(NameOf(dir / "c.cofr"), buffered), cfrSuccess);
    EXPECT_EQ(back.CRC.CRCStatus(), cfcrcsValid);
    EXPECT_EQ(back.GetBytes(u"A"), Pattern(300000, 2));
  }
}

// ---- Events --------------------------------------------------------------------------------

TEST(ContainerEvents, ProgressOncePerRecordReachingOneHundred) {
  TCoffer coffer(u"EXMP");
  coffer.SetText(u"A", u"a");
  coffer.SetText(u"A->B", u"b");
  coffer.SetText(u"A->C", u"c");
  coffer.SetBytes(u"D", Pattern(3000, 1));
  std::vector<double> saving;
  coffer.OnProgress = [&](TCoffer& sender, TCofferProgressType type, double progress) {
    EXPECT_EQ(&sender, &coffer);
    EXPECT_EQ(type, cfptSave);
    saving.push_back(progress);
  };
  TMemoryStream out;
  ASSERT_EQ(coffer.SaveToStream(out), cfrSuccess);
  // One call for each of A, A->B, A->C and D: nested frames count as records of their own, not as
  // part of their parent.
  ASSERT_EQ(saving.size(), 4u);
  EXPECT_TRUE(std::is_sorted(saving.begin(), saving.end()));
  EXPECT_DOUBLE_EQ(saving.back(), 100.0);

  for (bool open : {false, true}) {
    std::vector<double> loading;
    TCoffer back;
    back.OnProgress = [&](TCoffer&, TCofferProgressType type, double progress) {
      EXPECT_EQ(type, cfptLoad);
      loading.push_back(progress);
    };
    // The save left the stream at its end, and so does each successful read, so both passes need
    // the rewind.
    out.SetPosition(0);
    ASSERT_EQ(open ? back.OpenStream(out) : back.LoadFromStream(out), cfrSuccess);
    ASSERT_EQ(loading.size(), 4u);
    EXPECT_TRUE(std::is_sorted(loading.begin(), loading.end()));
    EXPECT_DOUBLE_EQ(loading.back(), 100.0);
  }
}

// A frame CRC mismatch is reported once per bad frame; the frame stays. In open mode the
// check reads the window while the records are being parsed, through a buffer or not.
TEST(ContainerEvents, FrameCRC32ErrorReportsTheBadFrameAndKeepsIt) {
  TCoffer coffer(u"EXMP");
  coffer.FrameNameEncoding = cffneUTF8;
  coffer.SetBytes(u"Good", Pattern(2000, 1));
  coffer.SetBytes(u"Bad", Pattern(2000, 2));
  coffer.SetBytes(u"Bad->Child", Pattern(10, 3));
  coffer.SetBytes(u"After", Pattern(5000, 4));
  coffer.SetWriteCRC32ForFrames(true);
  TMemoryStream out;
  ASSERT_EQ(coffer.SaveToStream(out), cfrSuccess);
  TBytes bytes = ReadAll(out);
  // Damage a byte of the Bad frame's payload.
  TCoffer probe;
  ASSERT_EQ(probe.LoadFromMemory(bytes.data()), cfrSuccess);
  // An offset of 100 falls well inside the 2000-byte payload, so no size field and no part of the
  // child's record is hit. Parsing stays in step, and only this frame's CRC fails.
  bytes[static_cast<size_t>(probe.FindFrame(u"Bad")->PositionInStream + 100)] ^= 0xFF;

  TempDir dir;
  WriteFile(dir / "crc.cofr", bytes);
  // Modes 0 to 3 are load direct, load buffered, open direct and open buffered; mode 3, for
  // example, gives open = true and buffered = true.
  for (int mode = 0; mode < 4; ++mode) {
    const bool open = mode >= 2, buffered = mode % 2 == 1;
    SCOPED_TRACE(testing::Message() << "open " << open << " buffered " << buffered);
    TCoffer back;
    std::vector<String> reported;
    back.OnFrameCRC32Error = [&](TCoffer& sender, TCofferFrame& frame) {
      EXPECT_EQ(&sender, &back);
      reported.push_back(frame.ID);
    };
    const String file = NameOf(dir / "crc.cofr");
    ASSERT_EQ(open ? back.OpenFile(file, buffered) : back.LoadFromFile(file, buffered), cfrSuccess);
    // One entry exactly: the damaged parent is reported once, and its intact child is not.
    EXPECT_EQ(reported, std::vector<String>{u"Bad"});
    ASSERT_EQ(back.FrameCount(), 3);
    EXPECT_EQ(back.FindFrame(u"Bad")->Stream->GetSize(), 2000);
    EXPECT_EQ(back.GetBytes(u"Bad->Child"), Pattern(10, 3));
    EXPECT_EQ(back.GetBytes(u"After"), Pattern(5000, 4));
    EXPECT_TRUE(back.FindFrame(u"After")->CRC32Valid());
  }

  // An error raised by the handler ends the reading of records.
  TCoffer back;
  back.OnFrameCRC32Error = [](TCoffer&, TCofferFrame&) { throw std::runtime_error("stop"); };
  ASSERT_EQ(back.LoadFromMemory(bytes.data()), cfrSuccess);
  // Records are read in the order Good, Bad, Bad->Child, After. The handler throws at Bad, which
  // is already in the tree, so the count is 2 and Bad has no child; the load itself still reports
  // success.
  EXPECT_EQ(back.FrameCount(), 2);
  EXPECT_EQ(back.FindFrame(u"Bad")->FrameCount(), 0);
}

// Handlers may read payload windows in the middle of an open: the parser must not lose its
// place in the source, buffered or not.
TEST(ContainerEvents, HandlersReadingWindowsDuringAnOpen) {
  TempDir dir;
  TCoffer coffer(u"EXMP");
  // Payload sizes grow from 100 to 3883 bytes (100 + 97 * 39), so no two records are alike and a
  // parser resuming at the wrong place would not find the next one.
  for (int i = 0; i < 40; ++i) {
    coffer.SetBytes(u"F" + FromUtf8(std::to_string(i)), Pattern(100 + 97 * i, uint8_t(i)));
  }
  ASSERT_EQ(coffer.SaveToFile(NameOf(dir / "h.cofr")), cfrSuccess);
  for (bool buffered : {false, true}) {
    TCoffer back;
    int64_t readBytes = 0;
    back.OnProgress = [&](TCoffer& sender, TCofferProgressType, double) {
      // Each call reads every top-level frame parsed so far, moving around in the same source that
      // the parser is still working through.
      for (int64_t i = 0; i < sender.FrameCount(); ++i) readBytes += sender.GetBytes(i).size();
    };
    ASSERT_EQ(back.OpenFile(NameOf(dir / "h.cofr"), buffered), cfrSuccess);
    // Shows that the handler really did read payloads; otherwise the comparisons below would prove
    // nothing about interleaved reading.
    EXPECT_GT(readBytes, 0);
    ASSERT_EQ(back.FrameCount(), 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(back.GetBytes(i), Pattern(100 + 97 * i, uint8_t(i)));
  }
}

}  // namespace
}  // namespace coffer
