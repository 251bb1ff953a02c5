// SPDX-License-Identifier: MIT
// The container object: lifecycle, the header, the core reader and writer, and sizes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "coffer/BufferedStream.h"
#include "coffer/CofferCRC32.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferContainer.h"
#include "src/base/guard.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"
#include "src/records/record_reader.h"
#include "src/records/record_writer.h"
#include "src/storage/frame_registry.h"
#include "src/storage/frame_storage.h"
#include "src/storage/frames_events.h"

namespace coffer {

using namespace layout;

namespace {

// Total length from the header's size field; hostile values wrap instead of overflowing.
int64_t TotalFromSizeField(const uint8_t* field) {
  return static_cast<int64_t>(DecodeLE(field, 8) + static_cast<uint64_t>(kHeaderFixedSize));
}

// CRC-32 of the bytes from the current position up to end (or the stream's end). A read
// error leaves the register where it stood, as a partial CRC that will not match.
uint32_t RegionCRC32(TStream& stream, int64_t count) {
  uint32_t crc = 0xFFFFFFFF;
  Guarded([&] {
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(kCRCBlockSize)]);
    while (count > 0) {
      const int64_t n = stream.Read(block.get(), std::min(kCRCBlockSize, count));
      if (n <= 0) break;
      CRC32Update(block.get(), static_cast<size_t>(n), crc);
      count -= n;
    }
  });
  return crc ^ 0xFFFFFFFF;
}

}  // namespace

// ---- Lifecycle -------------------------------------------------------------------------------

TCoffer::TCoffer(std::u16string_view id)
    : FArena(new detail::FrameArena(sizeof(TCofferFrame) + sizeof(void*))),
      FRegistry(std::make_shared<detail::FrameRegistry>(this)) {
  Root = this;
  ID = StrToCFFID(id);
  OpenFilterID = StrToCFFID(u"    ");
  Clear();
  FrameNameEncoding = kDefaultFrameNameEncoding;
  Crypt = std::make_unique<TCofferCryptIndyDES>();
  GlobalEncryptionIDGUID = Crypt->EncryptionIDGUID;
  GlobalEncryptionID = false;
}

TCoffer::TCoffer(const TID& ANSIID) : TCoffer(std::u16string_view(u"    ")) {
  ID = TIDToCFFID(ANSIID);
}

TCoffer::~TCoffer() {
  OnFramesChanged = nullptr;  // nobody is told about a container's teardown
  // An adopted list is its owner's: the clearing below must not empty it.
  LetGoOfAdoptedList();
  Guarded([&] { Clear(); });
  DeleteAllFrames();  // while the registry can still take the frames' slots back
  FRegistry->Kill();
  detail::FrameArena::ReleaseOwner(FArena);
  FArena = nullptr;
  Crypt.reset();
}

void TCoffer::Clear() {
  Close();
  DeleteAllFrames();
  FSourceFileName.clear();
  FSourceIdentity.reset();
  Loaded = false;
  MajorVersion = 3;
  MinorVersion = 0;
  Flags = 0;
  PositionInStream = -1;
  Size = 0;
  FFileSize = 0;
  SetGroupingContext(0);
  FrameNameEncoding = kDefaultFrameNameEncoding;
  CRC.FCRCStatus = cfcrcsUnknown;
  CRC.FCRCPresent = false;
  CRC.WriteCRC = false;
  CRC.FCRC32Value = 0;
  FReadReport = TCofferReadReport();
  FRecordsStart = 0;
}

void TCoffer::Close() {
  if (SourceStream != nullptr && SourceStreamOwn) {
    // Windows onto the source see the token expire and stop reading it.
    FSourceAlive.reset();
    delete SourceStream;
    SourceStream = nullptr;
  }
  SourceStreamOwn = false;
}

void TCoffer::Assign(const TCoffer& Coffer) {
  if (&Coffer == this) return;
  FramesEventBatch batch(*this);
  Clear();
  FSourceFileName = Coffer.FSourceFileName;
  FSourceIdentity = Coffer.FSourceIdentity;
  ID = Coffer.ID;
  Loaded = Coffer.Loaded;
  MajorVersion = Coffer.MajorVersion;
  MinorVersion = Coffer.MinorVersion;
  Flags = Coffer.Flags;
  Size = Coffer.Size;
  SourceStream = Coffer.SourceStream;  // shared, never owned here
  FrameNameEncoding = Coffer.FrameNameEncoding;
  CRC.Assign(Coffer.CRC);
  MaxInflateSize = Coffer.MaxInflateSize;
  InflateToTemporaryFiles = Coffer.InflateToTemporaryFiles;
  MaxFrameDepth = Coffer.MaxFrameDepth;
  ShareWaitMilliseconds = Coffer.ShareWaitMilliseconds;
  ReplaceChangedFile = Coffer.ReplaceChangedFile;
  FReadReport = Coffer.FReadReport;
  FRecordsStart = Coffer.FRecordsStart;
  // AddFrame() rather than AddFrame(ID): an opened container may hold IDs with "->".
  for (const TCofferFrame* frame : Coffer.GetFrames()) {
    if (frame != nullptr) AddFrame()->Assign(frame);
  }
}

// ---- Core reader -----------------------------------------------------------------------------

TCofferResult TCoffer::LoadDataFromStream(TStream& Stream) {
  FramesEventBatch batch(*this);
  // The fixed fields are read in one piece: bytes[0..kMagicSize) first, to tell a container.
  uint8_t bytes[kHeaderFixedSize] = {};
  bool isCoffer = false;
  Guarded([&] { isCoffer = ReadUpTo(Stream, bytes, kMagicSize) == kMagicSize && IsMagic(bytes); });
  if (!isCoffer) return cfrNotCoffer;

  int64_t afterHeader = 0;
  const TCofferResult header = Guarded(cfrUnknownError, [&] {
    PositionInStream = Stream.GetPosition() - kMagicSize;
    ReadZeroFilled(Stream, bytes + kMagicSize, kHeaderFixedSize - kMagicSize);
    std::copy(bytes + kHeaderIDOffset, bytes + kHeaderIDOffset + kHeaderIDSize, ID.begin());
    MajorVersion = bytes[kHeaderMajorOffset];
    MinorVersion = bytes[kHeaderMinorOffset];
    if (MajorVersion >= 4) return cfrUnsupportedVersion;
    Flags = static_cast<uint16_t>(DecodeLE(bytes + kHeaderFlagsOffset, 2));
    if (MajorVersion >= 1) {
      FrameNameEncoding = (Flags & kHeaderUTF8Names) != 0 ? cffneUTF8 : cffneUnicode;
      CRC.FCRCPresent = (Flags & kHeaderCRC) != 0;
      GlobalEncryptionID = MajorVersion >= 2 && (Flags & kHeaderGlobalGUID) != 0;
    } else {
      GlobalEncryptionID = false;
    }
    Size = TotalFromSizeField(bytes + kHeaderSizeFieldOffset);
    if (CRC.FCRCPresent) {
      uint8_t crc[kHeaderCRCSize];
      ReadZeroFilled(Stream, crc, kHeaderCRCSize);
      CRC.FCRC32Value = static_cast<uint32_t>(DecodeLE(crc, kHeaderCRCSize));
    }
    if (GlobalEncryptionID) {
      uint8_t guid[kHeaderGUIDSize];
      ReadZeroFilled(Stream, guid, kHeaderGUIDSize);
      GlobalEncryptionIDGUID = TGUID::FromBytes(guid);
    }
    afterHeader = Stream.GetPosition();
    FRecordsStart = afterHeader;
    return cfrSuccess;
  });
  if (header != cfrSuccess) return header;

  if (CRC.CRCStatusScan == cfcrcssValidate) {
    if (!CRC.FCRCPresent) {
      // Nothing to check against: not a mismatch.
      CRC.FCRCStatus = cfcrcsUnknown;
    } else {
      const TCofferResult crcCheck = Guarded(cfrUnknownError, [&] {
        // The CRC covers the frame records: up to the container's end, or the stream's.
        const int64_t streamSize = Stream.GetSize();
        int64_t end = streamSize;
        if (Size >= kHeaderFixedSize && PositionInStream >= 0 &&
            Size <= streamSize - PositionInStream) {
          end = PositionInStream + Size;
        }
        const uint32_t crc = RegionCRC32(Stream, std::max<int64_t>(end - afterHeader, 0));
        Stream.Seek(afterHeader, soBeginning);
        CRC.FCRCStatus = crc == CRC.FCRC32Value ? cfcrcsValid : cfcrcsInvalid;
        return cfrSuccess;
      });
      if (crcCheck != cfrSuccess) return crcCheck;
      if (CRC.FCRCStatus == cfcrcsInvalid && CRC.OnCRCError == cfcrceaAbortLoading)
        return cfrCRCMismatch;
    }
  }

  // The records lie between the header and the container's declared end; a container cut
  // short is read to the end of the stream.
  int64_t streamSize = 0;
  int64_t regionEnd = 0;
  bool declaredRegion = false;
  const TCofferResult region = Guarded(cfrUnknownError, [&] {
    streamSize = Stream.GetSize();
    regionEnd = streamSize;
    if (Size >= kHeaderFixedSize && PositionInStream >= 0 && Size <= regionEnd - PositionInStream &&
        PositionInStream + Size >= afterHeader) {
      regionEnd = PositionInStream + Size;
      declaredRegion = true;
    }
    return cfrSuccess;
  });
  if (region != cfrSuccess) return region;
  try {
    // Record fields are small reads: a file is parsed through a buffer of our own.
    std::unique_ptr<TBufferedStream> fileBuffer;
    TStream* parse = &Stream;
    TStream* windowSource = &StreamUnderBuffer(Stream);
    if (dynamic_cast<TFileStream*>(&Stream) != nullptr) {
      fileBuffer = std::make_unique<TBufferedStream>(Stream);
      parse = fileBuffer.get();
    }
    RecordReader reader(*this, *parse, windowSource, regionEnd, FOpenMode, FSourceAlive);
    try {
      reader.ReadList(*this, 0);
    } catch (...) {
      FReadReport = reader.Report();
      throw;
    }
    FReadReport = reader.Report();
    // A container cut short never reaches its declared end, whatever the records do.
    if (!declaredRegion) FReadReport.EndReached = false;
    if (fileBuffer) {
      const int64_t end = fileBuffer->GetPosition();
      fileBuffer.reset();
      Stream.Seek(end, soBeginning);
    }
  } catch (const std::bad_alloc&) {
    throw;  // not damage: the caller hears of it
  } catch (...) {
    // The frames read so far stay, as after any damaged record.
  }
  FReadReport.DeclaredSize = Size;
  FReadReport.SourceSize = streamSize - PositionInStream;
  Guarded([&] {
    GetFrames().shrink_to_fit();  // growth slack is 8 bytes a frame in a large container
  });
  Loaded = true;
  return cfrSuccess;
}

// ---- Core writer -----------------------------------------------------------------------------

TCofferResult TCoffer::SaveDataToStream(TStream& Stream) {
  KeptFailure failure;
  const TCofferResult result = SaveContainer(*this, Stream, nullptr, nullptr, &failure);
  SetFileError(failure.text, failure.reason);
  return result;
}

void TCoffer::SetFileError(const std::string& text, const std::string& reason) {
  FFileErrorText = text;
  FFileErrorReason = reason.empty() ? text : reason;
}

TCofferResult SaveContainer(TCoffer& coffer, TStream& Stream, TStream* movedSource,
                            MovedWindows* moved, KeptFailure* failure) {
  // Version 0 has no frame layout, so nothing readable could be written for it.
  if (coffer.MajorVersion > 3 || coffer.MajorVersion == 0) return cfrUnsupportedVersion;

  // Records are written in small pieces: a file is written through a buffer of our own.
  std::unique_ptr<TBufferedStream> fileBuffer;
  TStream* target = &Stream;
  int64_t headerStart = 0;
  int64_t crcPosition = 0;
  std::optional<RecordPlan> plan;
  const TCofferResult headerWritten = GuardedKeeping(failure, cfrErrorWritingFile, [&] {
    if (dynamic_cast<TFileStream*>(&Stream) != nullptr) {
      fileBuffer = std::make_unique<TBufferedStream>(Stream);
      target = fileBuffer.get();
    }
    // The header, with a placeholder for the CRC; its size field needs every record's size.
    plan.emplace(coffer);
    headerStart = target->GetPosition();
    const bool globalGUID = coffer.MajorVersion >= 2 && coffer.GlobalEncryptionID;
    coffer.Flags = static_cast<uint16_t>(
        (coffer.FrameNameEncoding == cffneUTF8 ? kHeaderUTF8Names : 0) |
        (coffer.CRC.WriteCRC ? kHeaderCRC : 0) | (globalGUID ? kHeaderGlobalGUID : 0));
    uint8_t header[kHeaderMaxSize] = {};
    int64_t headerLength = kHeaderFixedSize;
    if (coffer.CRC.WriteCRC) {
      crcPosition = headerStart + headerLength;
      headerLength += kHeaderCRCSize;
    }
    if (globalGUID) {
      const auto guid = coffer.GlobalEncryptionIDGUID.ToBytes();
      std::copy(guid.begin(), guid.end(), header + headerLength);
      headerLength += kHeaderGUIDSize;
    }
    coffer.Size = headerLength + plan->Total();
    std::copy(kCofferMagic.begin(), kCofferMagic.end(), header);
    std::copy(coffer.ID.begin(), coffer.ID.end(), header + kHeaderIDOffset);
    header[kHeaderMajorOffset] = coffer.MajorVersion;
    header[kHeaderMinorOffset] = coffer.MinorVersion;
    EncodeLE(header + kHeaderFlagsOffset, coffer.Flags, 2);
    EncodeLE(header + kHeaderSizeFieldOffset, static_cast<uint64_t>(coffer.Size - kHeaderFixedSize),
             8);
    target->WriteBuffer(header, headerLength);
    return cfrSuccess;
  });
  if (headerWritten != cfrSuccess) return headerWritten;

  // The frame records; the container CRC is taken from the bytes as they are written.
  uint32_t crc = 0;
  const TCofferResult records = GuardedKeeping(failure, cfrErrorWritingFile, [&] {
    RecordWriter writer(*target, headerStart);
    writer.NoteWindowsOnto(movedSource, moved);
    if (crcPosition > 0) writer.TrackCRC();
    const TCofferResult result = writer.WriteList(coffer, *plan, failure);
    if (result != cfrSuccess) return result;
    crc = writer.CRC();
    return cfrSuccess;
  });
  if (records != cfrSuccess) return records;

  if (crcPosition > 0) {
    const TCofferResult crcField = Guarded(cfrUnknownError, [&] {
      uint8_t field[kHeaderCRCSize];
      EncodeLE(field, crc, kHeaderCRCSize);
      target->Seek(crcPosition, soBeginning);
      target->WriteBuffer(field, kHeaderCRCSize);
      return cfrSuccess;
    });
    if (crcField != cfrSuccess) return crcField;
  }
  if (fileBuffer) {
    const TCofferResult flushed = GuardedKeeping(failure, cfrErrorWritingFile, [&] {
      fileBuffer->Flush();  // bytes still in the buffer are not written yet
      return cfrSuccess;
    });
    if (flushed != cfrSuccess) return flushed;
  }
  return cfrSuccess;
}

// ---- Sizes -----------------------------------------------------------------------------------

int64_t TCoffer::CalculateTotalSize() {
  int64_t total = kHeaderFixedSize;
  if (MajorVersion == 1) {
    if (CRC.WriteCRC) total += kHeaderCRCSize;
  } else if (MajorVersion >= 2) {
    if (CRC.WriteCRC) total += kHeaderCRCSize;
    if (GlobalEncryptionID) total += kHeaderGUIDSize;
  }
  if (MajorVersion >= 1) {
    for (int64_t i = 0; i < FrameCount(); ++i) {
      const TCofferFrame* frame = (*Frames)[static_cast<size_t>(i)];
      if (frame == nullptr || !IsValidFrameID(frame->ID)) continue;
      bool haveSubFrames = false;
      total += FrameIDSize(i) + kFixedFieldsSize + FullFrameSize(i, haveSubFrames);
    }
  }
  return total;
}

int64_t TCoffer::GetCofferSize(const void* PMemory) {
  if (PMemory == nullptr) return 0;
  uint8_t header[kHeaderFixedSize];
  std::memcpy(header, PMemory, sizeof header);
  return IsMagic(header) ? TotalFromSizeField(header + kHeaderSizeFieldOffset) : 0;
}

int64_t TCoffer::GetCofferSize(const void* PMemory, int64_t BlockSize) {
  if (BlockSize < kHeaderFixedSize) return 0;
  return GetCofferSize(PMemory);
}

int64_t TCoffer::GetCofferSize(TStream& Stream) {
  int64_t position = 0;
  try {
    position = Stream.GetPosition();
  } catch (...) {
    return 0;
  }
  int64_t result = 0;
  try {
    uint8_t header[kHeaderFixedSize];
    ReadZeroFilled(Stream, header, kHeaderFixedSize);
    if (IsMagic(header)) result = TotalFromSizeField(header + kHeaderSizeFieldOffset);
  } catch (...) {
  }
  RestorePosition(Stream, position);
  return result;
}

}  // namespace coffer
