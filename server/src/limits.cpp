// Per-client limits: addresses and networks, trusted proxies, the rate limiter, the byte budget.
#include "ls/server/limits.hpp"

#include <arpa/inet.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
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

// --- addresses and networks ----------------------------------------------------------------------

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string s(text);
  IpAddress a;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::memcpy(a.bytes.data(), &v4, 4);
    a.v4 = true;
    return a;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
    std::memcpy(a.bytes.data(), v6.s6_addr + 12, 4);
    a.v4 = true;
    return a;
  }
  std::memcpy(a.bytes.data(), v6.s6_addr, 16);
  return a;
}

std::string IpAddress::text() const {
  char out[INET6_ADDRSTRLEN] = {};
  inet_ntop(v4 ? AF_INET : AF_INET6, bytes.data(), out, sizeof out);
  return out;
}

namespace {

IpAddress masked(IpAddress a, int prefix) {
  const int bits = a.v4 ? 32 : 128;
  for (int i = std::max(0, prefix); i < bits; ++i) a.bytes[static_cast<size_t>(i / 8)] &= ~(0x80u >> (i % 8));
  return a;
}

}  // namespace

std::string clientKey(std::string_view address) {
  const auto a = parseIpAddress(address);
  if (!a) return std::string(address);
  if (a->v4) return a->text();
  return masked(*a, 64).text() + "/64";
}

std::string networkKey(std::string_view address) {
  if (address.ends_with("/64")) address.remove_suffix(3);
  const auto a = parseIpAddress(address);
  if (!a) return std::string(address);
  if (a->v4) return masked(*a, 24).text() + "/24";
  return masked(*a, 48).text() + "/48";
}

bool IpRange::contains(const IpAddress& a) const {
  if (a.v4 != base.v4) return false;
  return masked(a, prefix) == base;
}

std::optional<IpRange> parseIpRange(std::string_view text) {
  const size_t slash = text.find('/');
  const auto base = parseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  const int bits = base->v4 ? 32 : 128;
  int prefix = bits;
  if (slash != std::string_view::npos) {
    const std::string_view p = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), prefix);
    if (ec != std::errc() || end != p.data() + p.size() || prefix < 0 || prefix > bits) return std::nullopt;
  }
  // A v4 range written in mapped form ("::ffff:10.0.0.0/104") keeps its meaning.
  if (base->v4 && text.find(':') != std::string_view::npos) prefix = std::max(0, prefix - 96);
  return IpRange{masked(*base, prefix), prefix};
}

// --- trusted proxies -----------------------------------------------------------------------------

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

/// A node as proxies write it: "192.0.2.1", "192.0.2.1:4711", "2001:db8::1",
/// "[2001:db8::1]", "[2001:db8::1]:4711".
std::optional<IpAddress> parseNode(std::string_view node) {
  node = trimmed(node);
  if (node.starts_with('[')) {
    const size_t close = node.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = node.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    auto a = parseIpAddress(node.substr(1, close - 1));
    if (!a || a->v4) return std::nullopt;
    return a;
  }
  const size_t colon = node.find(':');
  if (colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos) {
    // One colon: an IPv4 address with a port.
    auto a = parseIpAddress(node.substr(0, colon));
    if (!a || !a->v4) return std::nullopt;
    return a;
  }
  return parseIpAddress(node);
}

/// Keeps the last `n` items pushed.
class LastOf {
 public:
  explicit LastOf(size_t n) : n_(n) {}
  void push(std::string_view v) {
    if (items_.size() == n_) items_.erase(items_.begin());
    items_.push_back(v);
  }
  const std::vector<std::string_view>& items() const { return items_; }

 private:
  size_t n_;
  std::vector<std::string_view> items_;
};

/// The for= value of each element of Forwarded field values, in order ("" for an element
/// without one). Quoted strings may hold commas and semicolons; escapes are kept as sent,
/// which makes such a value no address.
void forwardedFor(std::string_view value, LastOf& out) {
  size_t i = 0;
  std::string_view forValue;
  bool sawFor = false;
  auto endElement = [&] {
    out.push(sawFor ? forValue : std::string_view{});
    forValue = {};
    sawFor = false;
  };
  while (i < value.size()) {
    // One pair: token "=" ( token / quoted-string ), then ";" or "," or the end.
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    if (i < value.size() && value[i] == ',') {
      endElement();
      ++i;
      continue;
    }
    const size_t nameStart = i;
    while (i < value.size() && value[i] != '=' && value[i] != ',' && value[i] != ';') ++i;
    const std::string_view name = trimmed(value.substr(nameStart, i - nameStart));
    std::string_view v;
    if (i < value.size() && value[i] == '=') {
      ++i;
      if (i < value.size() && value[i] == '"') {
        const size_t start = ++i;
        while (i < value.size() && value[i] != '"') i += value[i] == '\\' ? 2 : 1;
        v = value.substr(start, std::min(i, value.size()) - start);
        if (i < value.size()) ++i;
      } else {
        const size_t start = i;
        while (i < value.size() && value[i] != ',' && value[i] != ';') ++i;
        v = trimmed(value.substr(start, i - start));
      }
    }
    if (name.size() == 3 && (name[0] | 0x20) == 'f' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'r') {
      forValue = v;
      sawFor = true;
    }
    while (i < value.size() && value[i] != ',' && value[i] != ';') ++i;  // junk after a value
  }
  endElement();
}

}  // namespace

bool TrustedProxies::contains(const IpAddress& a) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const IpRange& r) { return r.contains(a); });
}

IpAddress TrustedProxies::clientOf(const IpAddress& peer, const std::vector<std::string_view>& values,
                                   ForwardedHeader header) const {
  if (!contains(peer)) return peer;
  LastOf hops(kMaxHops);
  for (std::string_view v : values) {
    if (header == ForwardedHeader::Forwarded) {
      forwardedFor(v, hops);
    } else {
      while (!v.empty()) {
        const size_t comma = v.find(',');
        const std::string_view item = trimmed(v.substr(0, comma));
        if (!item.empty()) hops.push(item);
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
    }
  }
  IpAddress nearest = peer;
  const auto& items = hops.items();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto a = parseNode(*it);
    if (!a) return nearest;  // the hop cannot tell: its proxy answers for it
    if (!contains(*a)) return *a;
    nearest = *a;
  }
  return nearest;
}

// --- rate limiter --------------------------------------------------------------------------------

RateLimiter::Table::Table(double burst, double perMinute, size_t capacity)
    : burst_(burst), perMinute_(perMinute), capacity_(std::max<size_t>(1, capacity)) {}

double RateLimiter::Table::refill(Bucket& b, Clock::time_point now) const {
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - b.last).count();
  if (minutes > 0) {
    b.tokens = std::min(burst_, b.tokens + minutes * perMinute_);
    b.last = now;
  }
  return b.tokens;
}

RateLimiter::Bucket* RateLimiter::Table::find(std::string_view key, Clock::time_point now) {
  if (auto it = index_.find(key); it != index_.end()) {
    order_.splice(order_.end(), order_, it->second);
    return &it->second->bucket;
  }
  // The least recently used buckets have had the longest to fill up: drop the full ones, so
  // the table follows the keys active now without a sweep over all of it.
  while (!order_.empty() && refill(order_.front().bucket, now) >= burst_) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  if (order_.size() >= capacity_) return nullptr;
  order_.push_back(Entry{std::string(key), Bucket{burst_, now}});
  auto last = std::prev(order_.end());
  index_.emplace(last->key, last);
  return &last->bucket;
}

namespace {
int networkTimes(const RateLimit& l) {
  return l.networkShare > 0 ? l.networkShare : 1;
}
}  // namespace

RateLimiter::RateLimiter(RateLimit limit, size_t maxKeys)
    : limit_(limit),
      clients_(std::max(1, limit.burst), limit.perMinute, maxKeys),
      networks_(static_cast<double>(std::max(1, limit.burst)) * networkTimes(limit),
                static_cast<double>(limit.perMinute) * networkTimes(limit), maxKeys),
      overflow_{static_cast<double>(std::max(1, limit.burst)) * networkTimes(limit), {}} {
  if (limit_.burst < 1) limit_.burst = 1;
}

bool RateLimiter::allow(std::string_view key, Clock::time_point now) {
  if (limit_.perMinute <= 0) return true;
  const std::string network = limit_.networkShare > 0 ? networkKey(key) : std::string();
  std::lock_guard lock(mutex_);
  Bucket* client = clients_.find(key, now);
  Bucket* net = limit_.networkShare > 0 ? networks_.find(network, now) : nullptr;
  if (!client || (limit_.networkShare > 0 && !net)) {
    // A table full of active keys: the newcomer shares one bucket with every other
    // newcomer. The overflow bucket refills like a network's.
    ++overflowed_;
    if (overflow_.last == Clock::time_point{}) overflow_.last = now;
    if (networks_.refill(overflow_, now) < 1.0) return false;
    if (client && clients_.refill(*client, now) < 1.0) return false;
    overflow_.tokens -= 1.0;
    if (client) client->tokens -= 1.0;
    return true;
  }
  if (clients_.refill(*client, now) < 1.0) return false;
  if (net && networks_.refill(*net, now) < 1.0) return false;
  client->tokens -= 1.0;
  if (net) net->tokens -= 1.0;
  return true;
}

size_t RateLimiter::tracked() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

uint64_t RateLimiter::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

// --- byte budget ---------------------------------------------------------------------------------

ByteBudget::ByteBudget(size_t total, size_t perClient, size_t perNetwork)
    : total_(total), perClient_(std::min(perClient, total)), perNetwork_(std::min(perNetwork, total)) {}

bool ByteBudget::reserve(const std::string& client, const std::string& network, size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > total_ - used_) return false;
  auto c = clients_.find(client);
  const size_t byClient = c == clients_.end() ? 0 : c->second;
  auto n = networks_.find(network);
  const size_t byNetwork = n == networks_.end() ? 0 : n->second;
  if (bytes > perClient_ - byClient || bytes > perNetwork_ - byNetwork) return false;
  used_ += bytes;
  if (c == clients_.end()) {
    clients_.emplace(client, bytes);
  } else {
    c->second += bytes;
  }
  if (n == networks_.end()) {
    networks_.emplace(network, bytes);
  } else {
    n->second += bytes;
  }
  return true;
}

void ByteBudget::release(const std::string& client, const std::string& network, size_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= std::min(used_, bytes);
  auto drop = [bytes](std::unordered_map<std::string, size_t>& m, const std::string& key) {
    auto it = m.find(key);
    if (it == m.end()) return;
    if (it->second <= bytes) {
      m.erase(it);
    } else {
      it->second -= bytes;
    }
  };
  drop(clients_, client);
  drop(networks_, network);
}

size_t ByteBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

}  // namespace ls::server
