// Arbitrary bytes through the deciphering side: raw DecryptBytes, the whole text Decrypt and
// the request-body decoder. Never crash; deciphering failures pass the input through; what
// enciphers deciphers back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ls/core/log.hpp"
#include "ls/wire/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (ls::log::setSink([](ls::log::Level, std::string_view) {}), true);
  (void)quiet;
  static const ls::wire::Aes aes;
  const std::span<const uint8_t> bytes(data, size);

  const ls::wire::Bytes plain = aes.DecryptBytes(bytes);
  if (size % 16 != 0 && plain != ls::wire::Bytes(bytes.begin(), bytes.end())) std::abort();
  if (aes.DecryptBytes(aes.EncryptBytes(bytes)) != ls::wire::Bytes(bytes.begin(), bytes.end())) std::abort();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)aes.Decrypt(text, true, 1u << 20);
  (void)ls::wire::decodeRequestBody(aes, text, 1u << 20);
  // The same bytes as a correctly encoded Base64 payload reach the cipher and the unwrap.
  (void)aes.Decrypt(ls::wire::base64Encode(bytes), true, 1u << 20);
  return 0;
}
