#include "run_hash.hpp"

#include <openssl/evp.h>

namespace ls::server::detail {
namespace {

struct Digest {
  EVP_MD* md;
  ~Digest() { EVP_MD_free(md); }
};

std::optional<RunHash> digest(const EVP_MD* md, std::string_view text) {
  if (md == nullptr) return std::nullopt;
  RunHash out{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &len, md, nullptr) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<RunHash> hashRun(std::string_view text, OSSL_LIB_CTX* library) {
  if (library == nullptr) {
    // Fetched once: every save hashes, and a fetch costs a lookup under OpenSSL's lock.
    static const Digest shared{EVP_MD_fetch(nullptr, "SHA2-256", nullptr)};
    return digest(shared.md, text);
  }
  const Digest fetched{EVP_MD_fetch(library, "SHA2-256", nullptr)};
  return digest(fetched.md, text);
}

}  // namespace ls::server::detail
