// SPDX-License-Identifier: MIT
// A window onto a range of another stream: the payload of every virtual frame.
//
// Every operation first re-positions the source to the window's own position, so several
// windows can share one source. Reads are cut at the window's end, so a window never
// reads the bytes that follow its range. A window can be tied to a liveness token: once
// the token has expired (its source was released), every access raises instead of
// touching the released source. A window without a source is an empty stream.
//
// Error channels: as every stream (platform/stream.h), failures and misuse raise
// coffer::Exception.
#pragma once

#include <cstdint>
#include <memory>

#include "coffer/CofferExport.h"
#include "coffer/platform/stream.h"

namespace coffer {

class COFFER_EXPORT TVirtualMemoryStream : public TMemoryStream {
 public:
  TVirtualMemoryStream(TStream* stream, int64_t startPosition, int64_t streamSize,
                       std::weak_ptr<const void> sourceAlive = {});
  ~TVirtualMemoryStream() override = default;

  void SetSource(TStream* stream, int64_t startPosition, int64_t streamSize,
                 std::weak_ptr<const void> sourceAlive = {});

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return SourceStream != nullptr ? FStreamSize : 0; }
  // Raise "TVirtualMemoryStream.SetSize() not supported." and the like.
  void SetSize(int64_t newSize) override;
  void Clear() override;
  void LoadFromStream(TStream& stream) override;
  // Copies the whole window (from its first byte) to stream, in 1 MiB blocks.
  void SaveToStream(TStream& stream) override;
  const char* ClassName() const override { return "TVirtualMemoryStream"; }

  bool IsWindow() const override { return true; }

  int64_t StartPosition() const { return FStartPosition; }
  // The range's length, also while the window has no source (GetSize then answers 0).
  int64_t WindowLength() const { return FStreamSize; }
  // True when the window was tied to a source that has since been released.
  bool SourceReleased() const;
  // The liveness token the window watches (empty when untied), so a copy can watch it too.
  std::weak_ptr<const void> SourceAliveToken() const { return FSourceAlive; }

  TStream* SourceStream = nullptr;  // not owned

 protected:
  // False when the window must no longer touch its source (a subclass watching the owner
  // of the source says so); every access then raises.
  virtual bool SourceUsable() const { return true; }

 private:
  TStream& Source();  // checks the token; raises when the source is gone
  void Reposition();

  int64_t FStartPosition = 0;
  int64_t FStreamSize = 0;
  int64_t FCurrentPosition = 0;  // absolute position in the source
  std::weak_ptr<const void> FSourceAlive;
};

}  // namespace coffer
