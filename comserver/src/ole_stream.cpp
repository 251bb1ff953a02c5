// SPDX-License-Identifier: MIT
#include "ole_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "conversions.h"

namespace coffer::com {

namespace {

// One call moves at most this much, well inside a ULONG.
constexpr int64_t kMaxChunk = 0x40000000;

// Keeps the HRESULT through NoteStreamFailure before throwing, so the code survives even where the
// exception is swallowed on its way up. E_FAIL, for instance, appears in the text as 0x80004005;
// those ten characters and the terminator fit the buffer.
[[noreturn]] void RaiseStreamError(const char* operation, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string message =
      std::string("The client's stream failed to ") + operation + " (" + code + ").";
  // The library may answer an empty value for a failed read; the member reports it.
  NoteStreamFailure(hr, message);
  throw Exception(message);
}

}  // namespace

TOleStream::TOleStream(IStream* stream) : FStream(stream) {
  if (!FStream) throw Exception("TOleStream needs a stream.");
  // Reached only with a non-null stream. When the check above throws, the destructor does not run,
  // so no Release goes unmatched.
  FStream->AddRef();
}

TOleStream::~TOleStream() { FStream->Release(); }

std::unique_ptr<TOleStream> StreamArgument(const VARIANT& value) {
  IStream* client = VariantToStream(value);
  // The stream takes a reference of its own; the one from the VARIANT goes either way.
  struct TRelease {
    IStream* Client;
    ~TRelease() { Client->Release(); }
  } release{client};
  // The new stream's AddRef happens before the guard's Release, so the client object cannot drop
  // to zero references in between. If construction throws, the guard still gives the reference
  // back.
  return std::make_unique<TOleStream>(client);
}

// Returns fewer bytes than asked only when the client comes up short. A count of 0x50000000 goes
// out as 0x40000000, then 0x10000000; zero or less returns 0 without calling the client.
int64_t TOleStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ULONG want = static_cast<ULONG>(std::min(count - done, kMaxChunk));
    ULONG got = 0;
    HRESULT hr = FStream->Read(bytes + done, want, &got);
    if (FAILED(hr)) RaiseStreamError("read", hr);
    // Clamped, so a client that reports more than was asked cannot push done past count.
    done += std::min(got, want);
    if (got < want) break;  // the end of the stream
  }
  return done;
}

int64_t TOleStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ULONG want = static_cast<ULONG>(std::min(count - done, kMaxChunk));
    ULONG put = 0;
    HRESULT hr = FStream->Write(bytes + done, want, &put);
    if (FAILED(hr)) RaiseStreamError("write", hr);
    done += std::min(put, want);
    // A short write is not raised here; the caller sees it only in the returned count.
    if (put < want) break;
  }
  return done;
}

int64_t TOleStream::Seek(int64_t offset, TSeekOrigin origin) {
  DWORD how = origin == soBeginning ? STREAM_SEEK_SET
              : origin == soCurrent ? STREAM_SEEK_CUR
                                    : STREAM_SEEK_END;
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER position;
  position.QuadPart = 0;
  HRESULT hr = FStream->Seek(move, how, &position);
  if (FAILED(hr)) RaiseStreamError("seek", hr);
  // The client's position is unsigned; above INT64_MAX the cast below would turn it negative.
  if (position.QuadPart > static_cast<ULONGLONG>(INT64_MAX))
    throw Exception("The client's stream reports a position beyond 64-bit range.");
  return static_cast<int64_t>(position.QuadPart);
}

void TOleStream::SetSize(int64_t newSize) {
  // Checked before the cast, which would turn -1 into the largest unsigned size.
  if (newSize < 0) throw Exception("TOleStream.SetSize() with a negative size.");
  ULARGE_INTEGER size;
  size.QuadPart = static_cast<ULONGLONG>(newSize);
  HRESULT hr = FStream->SetSize(size);
  if (FAILED(hr)) RaiseStreamError("change its size", hr);
}

}  // namespace coffer::com
