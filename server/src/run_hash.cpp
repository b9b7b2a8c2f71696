#include "run_hash.hpp"

#include <cassert>

#include <openssl/evp.h>

namespace ls::server::detail {

RunHash hashRun(std::string_view text) {
  RunHash out{};
  unsigned int len = 0;
  const int ok = EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr);
  assert(ok == 1 && len == out.size() && "SHA-256 is always available in OpenSSL 3");
  (void)ok;
  return out;
}

}  // namespace ls::server::detail
