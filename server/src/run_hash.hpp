#pragma once
// The content hash that makes a run text unique in a store.
#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ls::server::detail {

using RunHash = std::array<uint8_t, 32>;

/// SHA-256 of the run text: a weaker hash would let a crafted run collide with another
/// player's and be dropped as a duplicate. Empty when the digest cannot be made (an OpenSSL
/// without SHA-256, as a restricted configuration can be): the run must then be refused,
/// never filed under a hash that every later run would share. `library` is the OpenSSL
/// library context to take SHA-256 from (null: the default one).
std::optional<RunHash> hashRun(std::string_view text, OSSL_LIB_CTX* library = nullptr);

}  // namespace ls::server::detail
