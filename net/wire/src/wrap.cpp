// Wrapped blocks: an 8-byte little-endian header (uncompressed length, stored length) and
// then either an LZ4 block or the bytes themselves.
#include <lz4.h>

#include <cstring>
#include <limits>

#include "internal.hpp"
#include "ls/core/assert.hpp"
#include "ls/wire/codec.hpp"

namespace ls::wire {
namespace {

constexpr size_t kHeader = 8;

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// An LZ4 sequence turns each input byte into at most 255 output bytes (a run of 0xFF
// length bytes), so a claim beyond this cannot be honest and is refused before allocating.
constexpr uint64_t kMaxLz4Ratio = 255;

}  // namespace

Bytes wrap(std::span<const uint8_t> input) {
  const size_t n = input.size();
  LS_ASSERT(n <= std::numeric_limits<uint32_t>::max(), "wrap: a block header holds 32-bit lengths");
  Bytes out(kHeader + n);
  if (n == 0) return out;  // header of two zero lengths

  int packed = 0;
  // Inputs beyond what LZ4 accepts are stored as they are; the block stays valid.
  if (n <= static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    packed = LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                                  reinterpret_cast<char*>(out.data() + kHeader), static_cast<int>(n),
                                  static_cast<int>(n));
  }
  putU32(out.data(), static_cast<uint32_t>(n));
  if (packed <= 0 || static_cast<size_t>(packed) >= n) {
    putU32(out.data() + 4, static_cast<uint32_t>(n));
    std::memcpy(out.data() + kHeader, input.data(), n);
    return out;
  }
  putU32(out.data() + 4, static_cast<uint32_t>(packed));
  out.resize(kHeader + static_cast<size_t>(packed));
  return out;
}

template <class Out>
std::string detail::unwrapInto(std::span<const uint8_t> input, size_t maxLength, Out& out) {
  if (input.size() < kHeader) return "malformed block: shorter than its 8-byte header";
  const uint64_t rawLength = getU32(input.data());
  const uint64_t storedLength = getU32(input.data() + 4);
  if (storedLength > input.size() - kHeader) return "malformed block: stored length exceeds the data";
  const uint8_t* payload = input.data() + kHeader;

  if (storedLength >= rawLength) {
    if (storedLength > maxLength) return "block too large";
    out.assign(reinterpret_cast<const typename Out::value_type*>(payload),
               reinterpret_cast<const typename Out::value_type*>(payload + storedLength));
    return {};
  }
  if (rawLength > maxLength) return "block too large";
  if (rawLength > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
      rawLength > storedLength * kMaxLz4Ratio) {
    return "corrupt block: claimed length cannot come from its LZ4 data";
  }
  out.resize(static_cast<size_t>(rawLength));
  const int got =
      LZ4_decompress_safe(reinterpret_cast<const char*>(payload), reinterpret_cast<char*>(out.data()),
                          static_cast<int>(storedLength), static_cast<int>(rawLength));
  if (got < 0 || static_cast<uint64_t>(got) != rawLength) {
    out.clear();
    return "corrupt block: LZ4 data does not decode to the claimed length";
  }
  return {};
}

template std::string detail::unwrapInto<Bytes>(std::span<const uint8_t>, size_t, Bytes&);
template std::string detail::unwrapInto<std::string>(std::span<const uint8_t>, size_t, std::string&);

Decoded<Bytes> unwrap(std::span<const uint8_t> input, size_t maxLength) {
  Decoded<Bytes> r;
  Bytes out;
  r.error = detail::unwrapInto(input, maxLength, out);
  if (r.error.empty()) r.value = std::move(out);
  return r;
}

}  // namespace ls::wire
