// SPDX-License-Identifier: MIT
// CRC-32 (reflected, polynomial 0xEDB88320) over buffers and streams.
//
// The register form used throughout the library carries no pre- or post-inversion, while
// the fast library routines compute the complete CRC (invert, run, invert). Running the
// register through them is therefore ~crc(~reg, data, n).
#include "coffer/CofferCRC32.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "coffer/BufferedStream.h"
#include "coffer/VirtualMemoryStream.h"
#include "src/streams/crc32_combine.h"

#ifdef COFFER_USE_ISAL
#include <isa-l.h>
#endif

namespace coffer {

void CRC32Update(const void* data, size_t count, uint32_t& crc) {
  if (count == 0 || data == nullptr) return;
#ifdef COFFER_USE_ISAL
  // Takes a 64-bit length and does not write through the buffer pointer.
  crc = ~crc32_gzip_refl(~crc, static_cast<uint8_t*>(const_cast<void*>(data)),
                         static_cast<uint64_t>(count));
#else
  // zlib's length is a uInt on some builds: feed huge buffers in 1 GiB pieces.
  constexpr size_t kChunk = size_t{1} << 30;
  const auto* p = static_cast<const Bytef*>(data);
  uLong reg = ~crc & 0xFFFFFFFFu;
  while (count > 0) {
    const size_t n = std::min(count, kChunk);
    reg = ::crc32(reg, p, static_cast<uInt>(n));
    p += n;
    count -= n;
  }
  crc = static_cast<uint32_t>(~reg);
#endif
}

void CRC32UpdateFromStream(TStream& stream, uint32_t& crc) {
  // A stream whose bytes sit in one block is run in place, without copying. A virtual
  // payload window is a memory stream by class but reads from its source, so it takes
  // the general path.
  if (auto* mem = dynamic_cast<TCustomMemoryStream*>(&stream); mem != nullptr && !mem->IsWindow()) {
    const int64_t position = mem->GetPosition();
    const int64_t size = mem->GetSize();
    if (position >= 0 && position < size && mem->Memory() != nullptr) {
      CRC32Update(static_cast<const uint8_t*>(mem->Memory()) + position,
                  static_cast<size_t>(size - position), crc);
      mem->Seek(size, soBeginning);
    }
    return;
  }
  std::vector<uint8_t> block(static_cast<size_t>(kCRCBlockSize));
  for (;;) {
    const int64_t got = stream.Read(block.data(), kCRCBlockSize);
    if (got <= 0) break;
    CRC32Update(block.data(), static_cast<size_t>(std::min(got, kCRCBlockSize)), crc);
  }
}

bool StreamCRC32(TStream& stream, uint32_t& crc) {
  crc = 0xFFFFFFFFu;
  bool result = false;
  try {
    if (stream.GetSize() >= 1) {
      if (dynamic_cast<TFileStream*>(&stream) != nullptr) {
        // Reads of a whole block bypass the adapter's buffer, so this costs nothing.
        TBufferedStream buffered(stream);
        buffered.Seek(stream.GetPosition(), soBeginning);
        if (buffered.GetSize() >= 1) {
          CRC32UpdateFromStream(buffered, crc);
          result = true;
        }
      } else {
        CRC32UpdateFromStream(stream, crc);
        result = true;
      }
    }
  } catch (...) {
    result = false;
  }
  crc ^= 0xFFFFFFFFu;
  return result;
}

uint32_t CRC32(const void* data, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  CRC32Update(data, count, crc);
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// Polynomials over GF(2) modulo the CRC polynomial, in the reflected bit order the CRC uses
// (the top bit is x^0).
constexpr uint32_t kPolynomial = 0xEDB88320u;

uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) mod P: shifting a CRC register over that many zero bytes.
uint32_t ShiftOverZeros(int64_t bytes) {
  static const auto powers = [] {      // x^(2^k) mod P
    std::array<uint32_t, 68> table{};  // k up to 3 + 63: bytes is an int64_t
    table[0] = 1u << 30;               // x^1
    for (size_t k = 1; k < table.size(); ++k) table[k] = MultiplyModP(table[k - 1], table[k - 1]);
    return table;
  }();
  uint32_t result = 1u << 31;  // x^0
  for (size_t k = 3; bytes != 0; bytes >>= 1, ++k)
    if ((bytes & 1) != 0) result = MultiplyModP(powers[k], result);
  return result;
}

}  // namespace

uint32_t CRC32Combine(uint32_t crcA, uint32_t crcB, int64_t lengthB) {
  if (lengthB <= 0) return crcA;
  return MultiplyModP(ShiftOverZeros(lengthB), crcA) ^ crcB;
}

}  // namespace coffer
