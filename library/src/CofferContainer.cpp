// The container object: lifecycle, the header, the core reader and writer, and sizes.
#include <algorithm>
#include <cstring>
#include <memory>

#include "coffer/BufferedStream.h"
#include "coffer/CofferCRC32.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferContainer.h"
#include "frame_registry.h"
#include "record_io.h"

namespace coffer {

namespace {

constexpr int64_t kHeaderFixedSize = kCofferHeaderFixedSize;
constexpr uint16_t kHeaderUTF8Names = 0x0001;
constexpr uint16_t kHeaderCRC = 0x0002;
constexpr uint16_t kHeaderGlobalGUID = 0x0004;

bool IsMagic(const uint8_t* bytes) {
  return std::memcmp(bytes, kCofferMagic.data(), kCofferMagic.size()) == 0;
}

// Total length from the header's size field; hostile values wrap instead of overflowing.
int64_t TotalFromSizeField(const uint8_t* field) {
  return static_cast<int64_t>(LoadLE(field, 8) + static_cast<uint64_t>(kHeaderFixedSize));
}

// CRC-32 of the bytes from the current position up to end (or the stream's end). A read
// error leaves the register where it stood, as a partial CRC that will not match.
uint32_t RegionCRC32(TStream& stream, int64_t count) {
  uint32_t crc = 0xFFFFFFFF;
  try {
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(kCRCBlockSize)]);
    while (count > 0) {
      const int64_t n = stream.Read(block.get(), std::min(kCRCBlockSize, count));
      if (n <= 0) break;
      CRC32Update(block.get(), static_cast<size_t>(n), crc);
      count -= n;
    }
  } catch (...) {
  }
  return crc ^ 0xFFFFFFFF;
}

}  // namespace

// ---- Lifecycle -------------------------------------------------------------------------------

TCoffer::TCoffer(std::u16string_view id)
    : FRegistry(std::make_shared<detail::FrameRegistry>(this)) {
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
  try {
    Clear();
  } catch (...) {
  }
  DeleteAllFrames();  // while the registry can still take the frames' slots back
  FRegistry->Kill();
  Crypt.reset();
}

void TCoffer::Clear() {
  Close();
  DeleteAllFrames();
  FSourceFileName.clear();
  Loaded = false;
  MajorVersion = 3;
  MinorVersion = 0;
  Flags = 0;
  PositionInStream = -1;
  Size = 0;
  FFileSize = 0;
  FGroupingContext = 0;
  FrameNameEncoding = kDefaultFrameNameEncoding;
  CRC.FCRCStatus = cfcrcsUnknown;
  CRC.FCRCPresent = false;
  CRC.WriteCRC = false;
  CRC.FCRC32Value = 0;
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
  ID = Coffer.ID;
  Loaded = Coffer.Loaded;
  MajorVersion = Coffer.MajorVersion;
  MinorVersion = Coffer.MinorVersion;
  Flags = Coffer.Flags;
  Size = Coffer.Size;
  SourceStream = Coffer.SourceStream;  // shared, never owned here
  FrameNameEncoding = Coffer.FrameNameEncoding;
  CRC.Assign(Coffer.CRC);
  // AddFrame() rather than AddFrame(ID): an opened container may hold IDs with "->".
  for (const TCofferFrame* frame : Coffer.GetFrames()) {
    if (frame != nullptr) AddFrame()->Assign(frame);
  }
}

// ---- Core reader -----------------------------------------------------------------------------

int TCoffer::LoadDataFromStream(TStream& Stream) {
  FramesEventBatch batch(*this);
  uint8_t magic[4] = {};
  bool isCoffer = false;
  try {
    isCoffer = ReadUpTo(Stream, magic, 4) == 4 && IsMagic(magic);
  } catch (...) {
  }
  if (!isCoffer) return cfrNotCoffer;

  int64_t afterHeader = 0;
  try {
    PositionInStream = Stream.GetPosition() - 4;
    uint8_t fields[16];
    ReadZeroFilled(Stream, fields, 16);
    std::copy(fields, fields + 4, ID.begin());
    MajorVersion = fields[4];
    MinorVersion = fields[5];
    if (MajorVersion >= 4) return cfrUnsupportedVersion;
    Flags = static_cast<uint16_t>(LoadLE(fields + 6, 2));
    if (MajorVersion >= 1) {
      FrameNameEncoding = (Flags & kHeaderUTF8Names) != 0 ? cffneUTF8 : cffneUnicode;
      CRC.FCRCPresent = (Flags & kHeaderCRC) != 0;
      GlobalEncryptionID = MajorVersion >= 2 && (Flags & kHeaderGlobalGUID) != 0;
    } else {
      GlobalEncryptionID = false;
    }
    Size = TotalFromSizeField(fields + 8);
    if (CRC.FCRCPresent) {
      uint8_t crc[4];
      ReadZeroFilled(Stream, crc, 4);
      CRC.FCRC32Value = static_cast<uint32_t>(LoadLE(crc, 4));
    }
    if (GlobalEncryptionID) {
      uint8_t guid[16];
      ReadZeroFilled(Stream, guid, 16);
      GlobalEncryptionIDGUID = TGUID::FromBytes(guid);
    }
    afterHeader = Stream.GetPosition();
  } catch (...) {
    return cfrUnknownError;
  }

  if (CRC.CRCStatusScan == cfcrcssValidate) {
    if (!CRC.FCRCPresent) {
      // Nothing to check against: not a mismatch.
      CRC.FCRCStatus = cfcrcsUnknown;
    } else {
      try {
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
      } catch (...) {
        return cfrUnknownError;
      }
      if (CRC.FCRCStatus == cfcrcsInvalid && CRC.OnCRCError == cfcrceaAbortLoading)
        return cfrCRCMismatch;
    }
  }

  try {
    TCofferRecordReader reader;
    reader.StreamSize = Stream.GetSize();
    // Record fields are small reads: a file is parsed through a buffer of our own.
    std::unique_ptr<TBufferedStream> fileBuffer;
    TStream* parse = &Stream;
    if (auto* buffered = dynamic_cast<TBufferedStream*>(&Stream)) {
      reader.WindowSource = &buffered->WrappedStream();
    } else {
      reader.WindowSource = &Stream;
      if (dynamic_cast<TFileStream*>(&Stream) != nullptr) {
        fileBuffer = std::make_unique<TBufferedStream>(Stream);
        parse = fileBuffer.get();
      }
    }
    reader.Stream = parse;
    reader.Pos = afterHeader;
    reader.RegionEnd = reader.StreamSize;
    reader.RecordVersion = RecordVersionOf(MajorVersion);
    reader.UTF8Names = FrameNameEncoding == cffneUTF8;
    reader.OpenMode = FOpenMode;
    reader.Alive = FSourceAlive;
    {
      ScopedSlot<TCofferRecordReader> bind(FReader, &reader);
      bool more;
      do {
        more = LoadFrameAtDepth(*parse, 0);
      } while (more && reader.Pos < reader.StreamSize);
    }
    if (fileBuffer) {
      const int64_t end = fileBuffer->GetPosition();
      fileBuffer.reset();
      Stream.Seek(end, soBeginning);
    }
  } catch (...) {
    // The frames read so far stay, as after any damaged record.
  }
  try {
    GetFrames().shrink_to_fit();  // growth slack is 8 bytes a frame in a large container
  } catch (...) {
  }
  Loaded = true;
  return cfrSuccess;
}

// ---- Core writer -----------------------------------------------------------------------------

int TCoffer::SaveDataToStream(TStream& Stream) {
  // Version 0 has no frame layout, so nothing readable could be written for it.
  if (MajorVersion > 3 || MajorVersion == 0) return cfrUnsupportedVersion;

  TCofferRecordWriter local;
  TCofferRecordWriter* writer = FWriter != nullptr && FWriter->Prepared ? FWriter : &local;
  writer->Prepared = false;

  // Records are written in small pieces: a file is written through a buffer of our own.
  std::unique_ptr<TBufferedStream> fileBuffer;
  TStream* target = &Stream;
  int64_t headerStart = 0;
  int64_t headerLength = 0;
  try {
    if (dynamic_cast<TFileStream*>(&Stream) != nullptr) {
      fileBuffer = std::make_unique<TBufferedStream>(Stream);
      target = fileBuffer.get();
    }
    // The header, with a placeholder for the CRC.
    FWriteCRCPosition = 0;
    headerStart = target->GetPosition();
    Size = CalculateTotalSize();
    const bool globalGUID = MajorVersion >= 2 && GlobalEncryptionID;
    Flags = static_cast<uint16_t>((FrameNameEncoding == cffneUTF8 ? kHeaderUTF8Names : 0) |
                                  (CRC.WriteCRC ? kHeaderCRC : 0) |
                                  (globalGUID ? kHeaderGlobalGUID : 0));
    uint8_t header[40] = {};
    std::copy(kCofferMagic.begin(), kCofferMagic.end(), header);
    std::copy(ID.begin(), ID.end(), header + 4);
    header[8] = MajorVersion;
    header[9] = MinorVersion;
    StoreLE(header + 10, Flags, 2);
    StoreLE(header + 12, static_cast<uint64_t>(Size - kHeaderFixedSize), 8);
    headerLength = kHeaderFixedSize;
    if (CRC.WriteCRC) {
      FWriteCRCPosition = headerStart + headerLength;
      headerLength += 4;
    }
    if (globalGUID) {
      const auto guid = GlobalEncryptionIDGUID.ToBytes();
      std::copy(guid.begin(), guid.end(), header + headerLength);
      headerLength += 16;
    }
    target->WriteBuffer(header, headerLength);
  } catch (...) {
    return cfrErrorWritingFile;
  }

  // The frame records; the container CRC is taken from the bytes as they are written.
  writer->Stream = target;
  writer->Target = UnderlyingStream(*target);
  writer->Pos = headerStart + headerLength;
  writer->HeaderStart = headerStart;
  writer->ListDepth = 0;
  writer->TrackCRC = CRC.WriteCRC && FWriteCRCPosition > 0;
  writer->CRC = 0xFFFFFFFF;
  int result;
  {
    ScopedSlot<TCofferRecordWriter> bind(FWriter, writer);
    result = WriteAllFrames(*target);
  }
  if (result != cfrSuccess) return result;

  if (writer->TrackCRC) {
    try {
      uint8_t crc[4];
      StoreLE(crc, writer->CRC ^ 0xFFFFFFFF, 4);
      target->Seek(FWriteCRCPosition, soBeginning);
      target->WriteBuffer(crc, 4);
    } catch (...) {
      return cfrUnknownError;
    }
  }
  if (fileBuffer) {
    try {
      fileBuffer->Flush();  // bytes still in the buffer are not written yet
    } catch (...) {
      return cfrErrorWritingFile;
    }
  }
  return cfrSuccess;
}

// ---- Sizes -----------------------------------------------------------------------------------

int64_t TCoffer::CalculateTotalSize() {
  int64_t total = kHeaderFixedSize;
  if (MajorVersion == 1) {
    if (CRC.WriteCRC) total += 4;
  } else if (MajorVersion >= 2) {
    if (CRC.WriteCRC) total += 4;
    if (GlobalEncryptionID) total += 16;
  }
  if (MajorVersion >= 1) {
    for (int64_t i = 0; i < FrameCount(); ++i) {
      const TCofferFrame* frame = (*Frames)[static_cast<size_t>(i)];
      if (frame == nullptr || !IsValidFrameID(frame->ID)) continue;
      bool haveSubFrames = false;
      total += FrameIDSize(i) + 11 + FullFrameSize(i, haveSubFrames);
    }
  }
  return total;
}

int64_t TCoffer::GetCofferSize(const void* PMemory) {
  if (PMemory == nullptr) return 0;
  uint8_t header[kHeaderFixedSize];
  std::memcpy(header, PMemory, sizeof header);
  return IsMagic(header) ? TotalFromSizeField(header + 12) : 0;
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
    if (IsMagic(header)) result = TotalFromSizeField(header + 12);
  } catch (...) {
  }
  try {
    Stream.Seek(position, soBeginning);
  } catch (...) {
  }
  return result;
}

}  // namespace coffer
