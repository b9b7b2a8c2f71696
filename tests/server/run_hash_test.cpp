// The stores' content hash: SHA-256, and an error (never a made-up digest) when OpenSSL
// cannot make one.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <algorithm>
#include <iterator>

#include "run_hash.hpp"

namespace {

using ls::server::detail::hashRun;

TEST(RunHash, IsTheSha256OfTheText) {
  const auto h = hashRun("abc");
  ASSERT_TRUE(h.has_value());
  const uint8_t expected[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_TRUE(std::equal(h->begin(), h->end(), std::begin(expected)));
}

TEST(RunHash, AFailedDigestIsAnErrorNotZeros) {
  // A library context whose only provider offers no algorithms at all.
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  ASSERT_NE(lib, nullptr);
  OSSL_PROVIDER* none = OSSL_PROVIDER_load(lib, "null");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(hashRun("abc", lib).has_value());
  EXPECT_FALSE(hashRun("", lib).has_value());
  OSSL_PROVIDER_unload(none);
  OSSL_LIB_CTX_free(lib);
}

}  // namespace
