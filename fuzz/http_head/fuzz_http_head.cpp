// Fuzzes what a peer's head bytes reach in the front: the head reader fed in pieces (the
// verdict must not depend on where the bytes were cut), the interpretation of a complete
// head, and the forwarding headers a trusted proxy passes on. No crash, views inside the
// input, and a refusal for every head that is not served.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_head.hpp"
#include "ls/server/limits.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace ls::server;
  http1::HeadLimits limits;
  limits.maxHeadBytes = 4096;
  limits.maxTargetBytes = 512;
  limits.maxFields = 16;

  http1::HeadReader whole(limits);
  http1::Head head;
  const http1::Verdict once = whole.feed(bytes, head);

  http1::HeadReader pieces(limits);
  http1::Head other;
  http1::Verdict v = pieces.feed(std::string_view(bytes).substr(0, cut % (bytes.size() + 1)), other);
  if (v == http1::Verdict::Incomplete) v = pieces.feed(bytes, other);
  check(v == once);

  if (once == http1::Verdict::Complete) {
    check(head.size <= bytes.size());
    check(inside(head.method, bytes) && inside(head.target, bytes));
    for (const auto& f : head.fields) check(inside(f.name, bytes) && inside(f.value, bytes));
    const http1::Request r = http1::interpret(head);
    check(r.refusal == 0 || (r.refusal >= 400 && r.refusal < 600 && !r.keepAlive));
    if (r.refusal == 0 && !r.asterisk) check(!r.path.empty());
  }

  // The same bytes as forwarding header values behind a trusted proxy.
  TrustedProxies proxies;
  proxies.add(*parseIpRange("10.0.0.0/8"));
  const IpAddress peer = *parseIpAddress("10.0.0.1");
  const std::vector<std::string_view> values = {bytes};
  proxies.clientOf(peer, values, ForwardedHeader::XForwardedFor);
  proxies.clientOf(peer, values, ForwardedHeader::Forwarded);
  networkKey(bytes);
  clientKey(bytes);
  return 0;
}
