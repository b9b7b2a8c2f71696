#pragma once
// Per-client limits of the game server: which part of a peer's address identifies a client
// and its network, which peers are proxies whose word on the client is taken, a token bucket
// per client and per network, and a budget of request bytes held at once.
//
// Thread safety: every member of RateLimiter and ByteBudget may be called from many threads
// at once; the rest is plain data.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ls::server {

/// Cores this process may run on (its CPU affinity, as taskset or a container sets it),
/// at least 1. The defaults of thread counts follow it.
unsigned usableCores();

/// The part of a peer address that counts as one client: an IPv4 address as it is, an IPv6
/// address by its /64 prefix (one subscriber usually holds a whole /64), an IPv4-mapped IPv6
/// address as the IPv4 address. Text that is no address is returned unchanged.
std::string clientKey(std::string_view address);

/// The network a client belongs to, the second tier of fairness: an IPv4 address by its /24
/// ("192.0.2.0/24"), an IPv6 address by its /48 ("2001:db8:1::/48"). Takes an address or a
/// clientKey; text that is neither is returned unchanged.
std::string networkKey(std::string_view addressOrClientKey);

/// An IPv4 or IPv6 address; IPv4-mapped IPv6 addresses are read as IPv4.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first 4
  bool v4 = false;
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};
std::optional<IpAddress> parseIpAddress(std::string_view text);

/// "192.0.2.0/24", "2001:db8::/32", or one address (a /32 or /128).
struct IpRange {
  IpAddress base;
  int prefix = 0;
  bool contains(const IpAddress& a) const;
};
std::optional<IpRange> parseIpRange(std::string_view text);

/// Which header a trusted proxy writes the client's address into.
enum class ForwardedHeader {
  XForwardedFor,  // X-Forwarded-For: client, proxy1, proxy2
  Forwarded,      // Forwarded: for=client, for=proxy1 (RFC 7239)
};

/// The peers whose word on the client's address is taken (reverse proxies of the operator).
class TrustedProxies {
 public:
  /// At most this many hops are read from the right; a longer chain is cut there.
  static constexpr size_t kMaxHops = 32;

  void add(const IpRange& range) { ranges_.push_back(range); }
  bool empty() const { return ranges_.empty(); }
  bool contains(const IpAddress& a) const;

  /// The client behind `peer` as the header's values say (all its fields, in the order
  /// received). Read from the right, the first address that is not itself a trusted proxy
  /// is the client: what is left of it was written by the client and proves nothing. When
  /// the values name nobody, or the nearest untrusted entry is no address ("unknown", an
  /// obfuscated name, garbage), the nearest trusted hop is taken, so such clients share that
  /// proxy's limits. Only for a peer that is trusted; another peer is the client itself.
  IpAddress clientOf(const IpAddress& peer, const std::vector<std::string_view>& values,
                     ForwardedHeader header) const;

 private:
  std::vector<IpRange> ranges_;
};

struct RateLimit {
  /// Requests allowed at once after a quiet spell.
  int burst = 10;
  /// Tokens added per minute; 0 turns the limit off.
  int perMinute = 30;
  /// A network (networkKey) may make as many requests as this many clients together; 0
  /// leaves networks unlimited. It keeps one holder of many addresses in a /24 or a /48 from
  /// multiplying its share.
  int networkShare = 8;
};

/// A token bucket per client key and per network. Buckets that have filled up again are
/// forgotten, so the tables hold only keys active within the last burst/perMinute minutes.
/// The tables are bounded; when one is full of active keys, new keys draw from one shared
/// bucket (a network's worth) instead of being let through: a flood of addresses never
/// opens the limit, and the clients already known keep their own buckets.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(RateLimit limit, size_t maxKeys = 65536);

  /// Takes one token for client `key` (a clientKey) and one for its network at time `now`;
  /// false, taking none, when either bucket is empty.
  bool allow(std::string_view key, Clock::time_point now = Clock::now());

  /// Client keys currently tracked (networks beside).
  size_t tracked() const;
  /// Requests of new keys charged to the shared bucket because a table was full.
  uint64_t overflowed() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  class Table {
   public:
    Table(double burst, double perMinute, size_t capacity);
    /// The bucket of `key`, made when there is room; null when the table is full of active keys.
    Bucket* find(std::string_view key, Clock::time_point now);
    size_t size() const { return index_.size(); }
    double refill(Bucket& b, Clock::time_point now) const;
    double burst() const { return burst_; }

   private:
    struct Entry {
      std::string key;
      Bucket bucket;
    };
    double burst_, perMinute_;
    size_t capacity_;
    std::list<Entry> order_;  // least recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  };

  RateLimit limit_;
  mutable std::mutex mutex_;
  Table clients_, networks_;
  Bucket overflow_;
  uint64_t overflowed_ = 0;
};

/// Bytes of request bodies held in memory at once: in all, per client and per network. A
/// request reserves its declared length before a byte of its body is read and releases it
/// once handled, so slow bodies cannot make the server hold more than the budget, and one
/// client or network cannot take all of it.
class ByteBudget {
 public:
  ByteBudget(size_t total, size_t perClient, size_t perNetwork);
  /// False, reserving nothing, when any of the three would go over.
  bool reserve(const std::string& client, const std::string& network, size_t bytes);
  void release(const std::string& client, const std::string& network, size_t bytes);
  size_t used() const;
  size_t total() const { return total_; }

 private:
  size_t total_, perClient_, perNetwork_;
  mutable std::mutex mutex_;
  size_t used_ = 0;
  std::unordered_map<std::string, size_t> clients_, networks_;
};

}  // namespace ls::server
