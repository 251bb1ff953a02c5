// SPDX-License-Identifier: MIT
// Encapsulated objects (GEOB): a header of MIME type, file name and description, then the
// object's bytes, in memory, in a file or in a caller's stream.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "coffer/CofferFrames.h"
#include "coffer/platform/files.h"
#include "coffer/platform/replace.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/storage/file_system_of.h"
#include "src/storage/list_extra.h"
#include "src/storage/payload_io.h"

namespace coffer {

using namespace payload;

namespace {

TBytes GEOBHeader(const String& MIMEType, const String& FileName, const String& Description) {
  TBytes out{kEncodingUTF16};
  AppendANSIZ(out, MIMEType);
  AppendUTF16LEZ(out, FileName);
  AppendUTF16LEZ(out, Description);
  return out;
}

// Reads the header; the stream is left at the first byte of the object.
void ReadGEOBHeader(TStream& Stream, String& MIMEType, String& FileName, String& Description) {
  const uint8_t encoding = ReadTextEncodingByte(Stream);
  MIMEType = ReadTerminatedString(Stream, kEncodingLatin1);
  FileName = ReadTerminatedString(Stream, encoding);
  Description = ReadTerminatedString(Stream, encoding);
}

void ClearStrings(String& A, String& B, String& C) {
  A.clear();
  B.clear();
  C.clear();
}

// True when the payload reads from the file FileName, which must then not be overwritten.
bool PayloadReadsFile(const TFramePayload& Payload, const String& FileName) {
  auto* file = dynamic_cast<TFileStream*>(Payload.WindowSource());
  return file != nullptr && SameFile(file->FileName(), FileName);
}

}  // namespace

TCofferFrame* TCofferFrame::SetGEOB(const String& MIMEType,
                                    const String& EncapsulatedObjectFilenameDescription,
                                    const String& ContentDescription,
                                    const TBytes& EncapsulatedObject) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out = GEOBHeader(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    AppendBytes(out, EncapsulatedObject.data(), EncapsulatedObject.size());
    return StorePayload(*this, out, cfftBinaryGEOB);
  });
}

TCofferFrame* TCofferFrame::SetGEOB(const String& MIMEType,
                                    const String& EncapsulatedObjectFilenameDescription,
                                    const String& ContentDescription,
                                    TStream& EncapsulatedObject) noexcept {
  return Guarded(nullptr, [&] {
    const TBytes header =
        GEOBHeader(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    // Built apart and installed at the end: the object may be read through this very
    // payload (a window from GetStream), and a failure leaves the frame as it was.
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    stream->CopyFrom(EncapsulatedObject, 0);
    return StorePayload(*this, std::move(stream), cfftBinaryGEOB);
  });
}

TCofferFrame* TCofferFrame::SetGEOB(const String& MIMEType,
                                    const String& EncapsulatedObjectFilenameDescription,
                                    const String& ContentDescription,
                                    const String& EncapsulatedObjectFileName) noexcept {
  return Guarded(nullptr, [&]() -> TCofferFrame* {
    TFileSystem& files = FileSystemOf(*this);
    if (files.Stat(EncapsulatedObjectFileName) != TFileKind::kRegular) return nullptr;
    const std::unique_ptr<TFileStream> file =
        files.Open(EncapsulatedObjectFileName, fmOpenRead | fmShareExclusive);
    return SetGEOB(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription, *file);
  });
}

TCofferFrame* TCofferFrame::SetGEOBFromFile(const String& FileName, const String& MIMEType,
                                            const String& EncapsulatedObjectFilenameDescription,
                                            const String& ContentDescription) {
  // An open error reaches the caller.
  const std::unique_ptr<TFileStream> file = FileSystemOf(*this).Open(FileName, fmOpenRead);
  return SetGEOB(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription, *file);
}

TCofferFrame* TCofferFrame::SetGEOBStream(const String& MIMEType,
                                          const String& EncapsulatedObjectFilenameDescription,
                                          const String& ContentDescription,
                                          TStream* EncapsulatedObject) noexcept {
  return Guarded(nullptr, [&]() -> TCofferFrame* {
    // Made before the payload changes, so that running out of memory leaves the frame as it was.
    ListExtra& extra = Extra();
    TCofferFrame* result = StorePayload(
        *this, GEOBHeader(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription),
        cfftBinaryGEOB);
    if (result != nullptr) extra.geob = EncapsulatedObject;
    return result;
  });
}

TBytes TCofferFrame::GetGEOB(String& MIMEType, String& EncapsulatedObjectFilenameDescription,
                             String& ContentDescription) {
  ClearStrings(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
  TBytes result;
  ParsePayload(*this, [&](TStream& stream) {
    ReadGEOBHeader(stream, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    result = ReadRemaining(stream);
  });
  return result;
}

std::unique_ptr<TStream> TCofferFrame::GetGEOBStream(String& MIMEType,
                                                     String& EncapsulatedObjectFilenameDescription,
                                                     String& ContentDescription) {
  ClearStrings(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
  std::unique_ptr<TStream> result;
  ParsePayload(*this, [&](TStream& stream) {
    ReadGEOBHeader(stream, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    const int64_t position = stream.GetPosition();
    const int64_t size = stream.GetSize();
    if (position < size) result = WindowOver(*this, position, size - position);
  });
  return result;
}

TCofferFrame* TCofferFrame::GetGEOBToFile(const String& FileName, String& MIMEType,
                                          String& EncapsulatedObjectFilenameDescription,
                                          String& ContentDescription) {
  ClearStrings(MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
  bool done = false;
  const bool present = ParsePayload(*this, [&](TStream& stream) {
    ReadGEOBHeader(stream, MIMEType, EncapsulatedObjectFilenameDescription, ContentDescription);
    const int64_t remaining = stream.GetSize() - stream.GetPosition();
    if (remaining > 0) {
      // Replacing the very file the object is read from would pull it from under the read.
      if (PayloadReadsFile(Stream, FileName)) return;
      // Written aside and put in place once whole: a read that fails leaves an existing
      // file as it was, and no partial copy passes for the object.
      const std::unique_ptr<TFileReplacement> file = FileSystemOf(*this).Replace(FileName);
      file->CopyFrom(stream, remaining);
      file->Commit();
    }
    done = true;
  });
  return (present && done) ? this : nullptr;
}

}  // namespace coffer
