// SPDX-License-Identifier: MIT
// A 64 KiB read and write buffer in front of another stream (not owned). Positions are
// those of the wrapped stream; the size is taken at construction and raised by writes.
//
// Error channels: as every stream (platform/stream.h), failures raise coffer::Exception.
#pragma once

#include <cstdint>

#include "coffer/CofferExport.h"
#include "coffer/platform/stream.h"

namespace coffer {

class COFFER_EXPORT TBufferedStream : public TStream {
 public:
  static constexpr int kBufferSize = 65536;

  explicit TBufferedStream(TStream& stream);
  // Writes pending bytes to the wrapped stream. A failure there cannot be reported from a
  // destructor: call Flush() first where it matters.
  ~TBufferedStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FStreamSize; }
  void SetSize(int64_t newSize) override;
  const char* ClassName() const override { return "TBufferedStream"; }

  // Writes pending bytes now (raises on failure); the adapter stays usable.
  void Flush();
  TStream& WrappedStream() const { return *FStream; }

 private:
  void FlushBuffer();

  uint8_t FBuf[kBufferSize];
  int FBufPos = 0;         // position inside the buffer
  int FBufSize = 0;        // valid bytes in the buffer
  TStream* FStream;        // the wrapped stream; not owned
  int64_t FStreamPos = 0;  // wrapped-stream position of buffer byte 0
  int64_t FStreamSize = 0;
  bool FWriting = false;  // the buffer holds unwritten bytes rather than read-ahead
};

}  // namespace coffer
