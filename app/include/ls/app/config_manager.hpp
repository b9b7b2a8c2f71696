#pragma once
// Configuration data: the configuration manager (the version code sent as ConfigVersion, the
// languages offered, the version code of a download address) and the configuration records
// shared with the server. The records are plain data; their members are their JSON keys.
// Nothing loads a configuration file yet: ReadAllConfig reads nothing and the version code
// stays 0.
//
// Sections: ConfigManager, reward records, store and resource records, DictionaryHelper.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/core/log.hpp"

namespace longshot {

// --- ConfigManager ---------------------------------------------------------------------------

class ConfigManager {
 public:
  /// The one manager, made at the first read.
  static ConfigManager& instance();
  static void setInstance(const ConfigManager& manager) { instance() = manager; }

  /// Languages the client offers: "English".
  static inline std::vector<std::string> supportLangues{"English"};

  /// Version code of the loaded configuration.
  int32_t ConfigsversionCode = 0;

  /// Loads the configuration records; there are none to load yet.
  void ReadAllConfig() {}

  /// The decimal number just before the last 8 characters of a download address
  /// ("https://host/cfg_v123.json?x=1" style tails are cut by length, not by shape). Nothing
  /// (and one log line) for an address shorter than 8 characters, or without a digit there, or
  /// whose number does not fit 32 bits.
  static std::optional<int32_t> ParseConfigVersionCode(std::string_view url);
  /// The larger of the two addresses' codes (the first when they are equal); nothing when
  /// either address has no code.
  static std::optional<int32_t> GetConfigVersionCode(std::string_view androidUrl, std::string_view iOSUrl);
};

// --- reward records --------------------------------------------------------------------------

/// Kinds of rewards. TOTAL counts them and is not a kind.
enum class Currency : int32_t {
  NONE = 0,
  GOLD = 1,
  GEM = 2,
  EXP = 3,
  PLAYER_EXP = 4,
  VIP_POINT = 5,
  TOKEN_Honor = 6,
  TOKEN_PVP = 7,
  ITEM_HeroDrug = 8,
  ITEM_ItemDrug = 9,
  HIGHFIVE = 10,
  ITEM_HeroScroll = 11,
  ITEM_FactionScroll = 12,
  ITEM_BiNgo = 13,
  ITEM_BitTat = 14,
  ITEM_Thiep = 15,
  ITEM_LiXi = 16,
  Iron = 17,
  Stone = 18,
  Wood = 19,
  WonderPoint = 20,
  TOTAL = 21,
};

/// Base of keyed configuration records.
struct BaseConfig {
  std::optional<std::string> CodeName;
  LS_FIELDS(BaseConfig, CodeName)
};

/// What is given (a currency name or an item code) and how many.
struct Reward {
  std::optional<std::string> CodeName;
  int64_t Quantity = 0;
  LS_FIELDS(Reward, CodeName, Quantity)

  Reward() = default;
  Reward(std::string codeName, int64_t quantity) : CodeName(std::move(codeName)), Quantity(quantity) {}
  Reward Clone() const { return *this; }
  bool operator==(const Reward&) const = default;
};

/// A reward bundle. Entries may be absent (JSON null) and the list itself may be absent.
struct RewardConfig : BaseConfig {
  std::optional<std::vector<std::optional<Reward>>> Rewards = std::vector<std::optional<Reward>>{};
  LS_FIELDS_DERIVED(RewardConfig, BaseConfig, Rewards)

  /// True when the list exists and no quantity in it is negative (an empty list counts).
  bool IsTreasureRewardConfig() const;
  /// The present rewards with a non-empty CodeName, cloned, in order; the CodeName of the
  /// bundle itself is not copied.
  RewardConfig Clone() const;
  /// The sum of two bundles: the first bundle's code names keep their places, each folding in
  /// the first matching entry of the second (exact, case-sensitive) one for one; entries found
  /// only in the second bundle follow in their order. The inputs are not changed.
  static RewardConfig CongPhanThuong(const RewardConfig& rw1_, const RewardConfig& rw2_);
};

// --- store and resource records --------------------------------------------------------------

/// Store pages and social links.
struct Otherconfig {
  std::optional<std::string> androidUrl;
  std::optional<std::string> iosUrl;
  std::optional<std::string> facebookUrl;
  std::optional<std::string> twitterUrl;
  std::optional<std::string> instagramUrl;
  std::optional<std::string> discordUrl;
  std::optional<std::string> AndroidConfigUrl;
  LS_FIELDS(Otherconfig, androidUrl, iosUrl, facebookUrl, twitterUrl, instagramUrl, discordUrl,
            AndroidConfigUrl)
};

/// Versions and paths of downloadable configuration and localization files.
struct ResourcesConfigs {
  int32_t CfgVersionCode = 0;
  std::optional<std::string> CfgPath;
  int32_t LocalizationVersionCode = 0;
  std::optional<std::string> LocalizationPath;
  int32_t SkillLocalizationVersionCode = 0;
  std::optional<std::string> SkillLocalizationPath;
  int32_t LocationLocalizationVersionCode = 0;
  std::optional<std::string> LocationLocalizationPath;
  LS_FIELDS(ResourcesConfigs, CfgVersionCode, CfgPath, LocalizationVersionCode, LocalizationPath,
            SkillLocalizationVersionCode, SkillLocalizationPath, LocationLocalizationVersionCode,
            LocationLocalizationPath)
};

// --- DictionaryHelper ------------------------------------------------------------------------

namespace DictionaryHelper {
/// A new dictionary with every entry of `a` and of `b`; nothing (and one log line) when a key
/// is in both. The inputs are not changed.
template <class K, class V>
std::optional<std::map<K, V>> Merge(const std::map<K, V>& a, const std::map<K, V>& b) {
  std::map<K, V> out = a;
  for (const auto& [key, value] : b)
    if (!out.emplace(key, value).second) {
      ls::log::warning("DictionaryHelper.Merge: a key is in both dictionaries");
      return std::nullopt;
    }
  return out;
}
}  // namespace DictionaryHelper

}  // namespace longshot
