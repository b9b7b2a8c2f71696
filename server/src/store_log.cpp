#include "store_log.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

#include "ls/core/log.hpp"

namespace ls::server::detail {
namespace {

struct Kind {
  std::chrono::steady_clock::time_point last{};
  uint64_t leftOut = 0;
};

std::mutex& kindsMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<std::string, Kind>& kinds() {
  static std::unordered_map<std::string, Kind> k;
  return k;
}

}  // namespace

void storeError(std::string_view kind, std::string_view message, std::chrono::steady_clock::duration period) {
  const auto now = std::chrono::steady_clock::now();
  uint64_t leftOut = 0;
  {
    std::lock_guard lock(kindsMutex());
    auto& table = kinds();
    // Kinds are a fixed set of call sites; the bound only guards against a caller that puts
    // outside text into the kind.
    if (table.size() > 1024) table.clear();
    Kind& k = table[std::string(kind)];
    if (k.last != std::chrono::steady_clock::time_point{} && now - k.last < period) {
      ++k.leftOut;
      return;
    }
    k.last = now;
    leftOut = k.leftOut;
    k.leftOut = 0;
  }
  std::string line(message);
  if (leftOut > 0) line += " (" + std::to_string(leftOut) + " more like it since the last such line)";
  log::error(line);
}

}  // namespace ls::server::detail
