#pragma once
// Per-client limits of the game server: which part of a peer's address identifies a client,
// and a token bucket per client for uploads.
//
// Thread safety: every member of RateLimiter may be called from many threads at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ls::server {

/// Cores this process may run on (its CPU affinity, as taskset or a container sets it),
/// at least 1. The defaults of thread counts follow it.
unsigned usableCores();

/// The part of a peer address that counts as one client: an IPv4 address as it is, an IPv6
/// address by its /64 prefix (one subscriber usually holds a whole /64), an IPv4-mapped IPv6
/// address as the IPv4 address. Text that is no address is returned unchanged.
std::string clientKey(std::string_view address);

struct RateLimit {
  /// Uploads allowed at once after a quiet spell.
  int burst = 10;
  /// Tokens added per minute; 0 turns the limit off.
  int perMinute = 30;
};

/// A token bucket per client key. Buckets that have filled up again are forgotten, so the
/// table holds only clients active within the last burst/perMinute minutes; beyond
/// `maxClients` such clients the limiter lets new clients through rather than refusing
/// everybody (and says so through overflowed()).
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(RateLimit limit, size_t maxClients = 65536);

  /// Takes one token for `key` at time `now`; false when its bucket is empty.
  bool allow(std::string_view key, Clock::time_point now = Clock::now());

  /// Clients currently tracked.
  size_t tracked() const;
  /// Times a new client was let through because the table was full.
  uint64_t overflowed() const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  double refill(Bucket& b, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  RateLimit limit_;
  size_t maxClients_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point lastSweep_{};
  uint64_t overflowed_ = 0;
};

}  // namespace ls::server
