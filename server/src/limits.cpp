/*
 * Counts the cores the process may use, turns client addresses into text keys, and limits how
 * often a key may act with one token bucket per key. A call to allow finds or creates the key's
 * bucket, refills it for the time passed and takes one token, or refuses when less than one is
 * left. The bucket table, the last sweep time and the overflow count share one mutex; refill and
 * sweep lock nothing themselves and rely on allow holding it.
 */
#include "ls/server/limits.hpp"

#include <arpa/inet.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace ls::server {

// An affinity mask can leave the process fewer cores than the machine has, so the mask is asked
// first; the fallback is raised to 1 because hardware_concurrency may return 0.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string clientKey(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char out[INET6_ADDRSTRLEN] = {};
    // An IPv4 client seen through an IPv6 socket gets the same key as its plain IPv4 text.
    if (std::memcmp(v6.s6_addr, mapped, sizeof mapped) == 0) {
      inet_ntop(AF_INET, v6.s6_addr + 12, out, sizeof out);
      return out;
    }
    // Clearing the low eight bytes gives every address of one /64 network the same key.
    std::memset(v6.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/64";
  }
  return text;
}

RateLimiter::RateLimiter(RateLimit limit, size_t maxClients)
    : limit_(limit), maxClients_(std::max<size_t>(1, maxClients)) {
  // A bucket capped below 1 could never hold the whole token that allow takes.
  if (limit_.burst < 1) limit_.burst = 1;
}

// With perMinute 60 and burst 10, three seconds add 0.05 * 60 = 3 tokens, and the total stops at
// 10. When no time has passed, or `now` lies before `last`, the bucket stays as it is.
double RateLimiter::refill(Bucket& b, Clock::time_point now) const {
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - b.last).count();
  if (minutes > 0) {
    b.tokens = std::min<double>(limit_.burst, b.tokens + minutes * limit_.perMinute);
    b.last = now;
  }
  return b.tokens;
}

void RateLimiter::sweep(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    // A full bucket behaves just like a newly created one, so erasing it forgets nothing about the
    // client.
    if (refill(it->second, now) >= limit_.burst) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
  lastSweep_ = now;
}

bool RateLimiter::allow(std::string_view key, Clock::time_point now) {
  if (limit_.perMinute <= 0) return true;
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(std::string(key));
  if (it == buckets_.end()) {
    // Sweeping costs a pass over the table: do it when the table is full, or at most once
    // per refill period so that memory follows the number of active clients.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::ratio<60>>(static_cast<double>(limit_.burst) / limit_.perMinute));
    if (buckets_.size() >= maxClients_ || now - lastSweep_ > period) sweep(now);
    if (buckets_.size() >= maxClients_) {
      // With no room even after the sweep, a new key is let through untracked and only counted.
      ++overflowed_;
      return true;
    }
    it = buckets_.emplace(std::string(key), Bucket{static_cast<double>(limit_.burst), now}).first;
  }
  if (refill(it->second, now) < 1.0) return false;
  it->second.tokens -= 1.0;
  return true;
}

size_t RateLimiter::tracked() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

uint64_t RateLimiter::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

}  // namespace ls::server
