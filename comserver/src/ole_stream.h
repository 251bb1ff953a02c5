// SPDX-License-Identifier: MIT
// The library's stream over a client's IStream: what the server loads from, saves to and
// keeps as a frame's source when a client hands it a stream.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <memory>

#include "coffer/platform/stream.h"

namespace coffer::com {

class TOleStream : public TStream {
 public:
  // Takes one reference of its own on stream.
  explicit TOleStream(IStream* stream);
  ~TOleStream() override;

  // S_FALSE from the client's Read is success (a short read); counts beyond what one call
  // can move are split; a failing HRESULT raises coffer::Exception.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const char* ClassName() const override { return "TOleStream"; }

  IStream* Stream() const { return FStream; }

 private:
  IStream* FStream;
};

// A TOleStream over the IStream a VARIANT holds (raises ConversionError when it holds none).
std::unique_ptr<TOleStream> StreamArgument(const VARIANT& value);

}  // namespace coffer::com
