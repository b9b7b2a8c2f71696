// The configuration manager's version codes and the reward bundles' rules.
#include "ls/app/config_manager.hpp"

#include <charconv>

namespace longshot {

ConfigManager& ConfigManager::instance() {
  static ConfigManager manager;
  return manager;
}

// Takes the run of digits that ends right before the last eight characters. For
// "files/1234abcdefgh" the tail is "abcdefgh", the head is "files/1234" and the result is 1234;
// digits elsewhere in the address are ignored.
std::optional<int32_t> ConfigManager::ParseConfigVersionCode(std::string_view url) {
  constexpr size_t kTail = 8;  // the fixed-length tail of a download address
  if (url.size() < kTail) {
    ls::log::warning("config: the address \"" + std::string(url) + "\" is shorter than its tail");
    return std::nullopt;
  }
  const std::string_view head = url.substr(0, url.size() - kTail);
  size_t start = head.size();
  while (start > 0 && head[start - 1] >= '0' && head[start - 1] <= '9') --start;
  const std::string_view digits = head.substr(start);
  int32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // No digits at all fails here, and so does a number above 2147483647, which from_chars reports
  // as out of range.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    ls::log::warning("config: the address \"" + std::string(url) +
                     "\" has no version number before its tail");
    return std::nullopt;
  }
  return code;
}

std::optional<int32_t> ConfigManager::GetConfigVersionCode(std::string_view androidUrl,
                                                           std::string_view iOSUrl) {
  const auto a = ParseConfigVersionCode(androidUrl);
  const auto i = ParseConfigVersionCode(iOSUrl);
  // Both addresses must parse; one bad address gives no code at all, not the other's code.
  if (!a || !i) return std::nullopt;
  return *i > *a ? *i : *a;
}

bool RewardConfig::IsTreasureRewardConfig() const {
  if (!Rewards) return false;
  // Null entries are skipped, so an empty list passes while an absent one has already failed.
  for (const auto& r : *Rewards)
    if (r && r->Quantity < 0) return false;
  return true;
}

RewardConfig RewardConfig::Clone() const {
  RewardConfig copy;
  if (Rewards)
    for (const auto& r : *Rewards)
      if (r && r->CodeName && !r->CodeName->empty()) copy.Rewards->push_back(r->Clone());
  return copy;
}

// Merges by CodeName on clones, which hold no null or unnamed entries. Gold 5, gem 1 plus gold 3,
// key 2 gives gold 8, gem 1, key 2. Each left entry absorbs at most one match; a second gold on
// the right is appended as its own entry.
RewardConfig RewardConfig::CongPhanThuong(const RewardConfig& rw1_, const RewardConfig& rw2_) {
  RewardConfig sum = rw1_.Clone();
  RewardConfig rest = rw2_.Clone();
  for (auto& r : *sum.Rewards) {
    for (auto it = rest.Rewards->begin(); it != rest.Rewards->end(); ++it)
      if ((*it)->CodeName == r->CodeName) {
        r->Quantity += (*it)->Quantity;
        rest.Rewards->erase(it);
        // The erase invalidated the iterator, so the search must stop here.
        break;
      }
  }
  for (auto& r : *rest.Rewards) sum.Rewards->push_back(std::move(r));
  return sum;
}

}  // namespace longshot
