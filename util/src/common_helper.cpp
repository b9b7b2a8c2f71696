// CommonHelper general members: shared generator, whole numbers, flags, chance tests, clamping,
// and the registry behind GetInstance.
#include "ls/util/common_helper.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ls/engine/object.hpp"

namespace longshot::CommonHelper {

// --- shared generator and seeds --------------------------------------------------------------

ls::random::Generator& randomCommonHelper() {
  return ls::random::global();
}

// Folds 128 fresh random bits into one 32-bit seed. The sequence that follows differs between
// runs, and code that must replay a battle calls SetRandomSeed with a known value instead.
void SetRandomSeedForEachBattle() {
  SetRandomSeed(NewGuid().GetHashCode());
}

// Restarts the runtime's global generator itself, so GlobalRandom::Range draws change too. A
// negative seed is taken as its unsigned bits: -1 seeds with 4294967295.
void SetRandomSeed(int32_t seed) {
  randomCommonHelper().seed(static_cast<uint32_t>(seed));
}

// --- whole numbers ---------------------------------------------------------------------------

namespace {
constexpr long double kIntMin = std::numeric_limits<int32_t>::min();
constexpr long double kIntMax = std::numeric_limits<int32_t>::max();

// The fraction is dropped before the range test, so 2147483647.9 passes as 2147483647 while
// 2147483648 throws.
int32_t truncateChecked(long double p) {
  const long double t = std::trunc(p);
  // Also false for NaN, so NaN is reported as an overflow like any other unrepresentable value.
  if (!(t >= kIntMin && t <= kIntMax))
    throw std::overflow_error("value was either too large or too small for an int32");
  return static_cast<int32_t>(t);
}
}  // namespace

// Goes toward zero, not to the nearest: 2.9 gives 2 and -2.9 gives -2.
int32_t Round(long double p) {
  return truncateChecked(p);
}

// Unlike the other two overloads this one never throws: NaN gives 0, and infinities or large
// values stop at the int32 limits.
int32_t Round(float p) {
  if (std::isnan(p)) return 0;
  // Compare in double: 2^31 - 1 is not a float, and the cast of an out-of-range float is
  // undefined behaviour, so saturate first.
  const double t = std::trunc(static_cast<double>(p));
  if (t <= static_cast<double>(kIntMin)) return std::numeric_limits<int32_t>::min();
  if (t >= static_cast<double>(kIntMax)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(t);
}

int32_t Round(double p) {
  if (!std::isfinite(p)) throw std::overflow_error("value was either too large or too small for a decimal");
  // 15 significant digits, as a decimal conversion keeps them: print and read back exactly.
  char buf[40];
  // One digit before the point and 14 after it. This absorbs binary noise ahead of the truncation:
  // 0.29 * 100 is held as 28.999999999999996, prints as 2.90000000000000e+01 and gives 29, where
  // truncating it directly would give 28.
  std::snprintf(buf, sizeof buf, "%.14e", p);
  return truncateChecked(std::strtold(buf, nullptr));
}

// --- flag bits -------------------------------------------------------------------------------

namespace {
// The mask keeps the shift below the word's width, since a larger or negative shift is undefined.
// Indices therefore wrap: 33 means bit 1 and -1 means bit 31.
uint32_t bit32(int32_t idx) {
  return 1u << (static_cast<uint32_t>(idx) & 31u);
}
uint64_t bit64(int32_t idx) {
  return 1ull << (static_cast<uint32_t>(idx) & 63u);
}
}  // namespace

// Works on unsigned bits so that bit 31, the sign bit, is usable: raising it on 0 gives
// -2147483648. Raising bit 1 of 5 gives 7.
int32_t RaiseFlag(int32_t giatri, int32_t flag_idx) {
  return static_cast<int32_t>(static_cast<uint32_t>(giatri) | bit32(flag_idx));
}
int32_t DownFlag(int32_t giatri, int32_t flag_idx) {
  return static_cast<int32_t>(static_cast<uint32_t>(giatri) & ~bit32(flag_idx));
}
bool CheckFlag(int32_t giatri, int32_t flag_idx) {
  return (static_cast<uint32_t>(giatri) & bit32(flag_idx)) != 0;
}
// Indices wrap at 64 here, so flag 40 is a bit of its own, while the 32-bit functions would fold
// it onto bit 8.
int64_t RaiseFlagLong(int64_t giatri, int32_t flag_idx) {
  return static_cast<int64_t>(static_cast<uint64_t>(giatri) | bit64(flag_idx));
}
int64_t DownFlagLong(int64_t giatri, int32_t flag_idx) {
  return static_cast<int64_t>(static_cast<uint64_t>(giatri) & ~bit64(flag_idx));
}
bool CheckFlagLong(int64_t giatri, int32_t flag_idx) {
  return (static_cast<uint64_t>(giatri) & bit64(flag_idx)) != 0;
}

// --- chance tests and random indices ---------------------------------------------------------

namespace {
template <class F>
bool chance(ls::random::Generator& random, F percent) {
  // Certain outcomes return before any draw, so they leave the generator's sequence where it was.
  if (percent <= 0) return false;
  if (percent >= 100) return true;
  return static_cast<F>(random.range(0, 100)) <= percent;  // false for NaN
}
}  // namespace

bool IsRandomSuccess(ls::random::Generator& random, float percent) {
  return chance(random, percent);
}
bool IsRandomSuccess(ls::random::Generator& random, double percent) {
  return chance(random, percent);
}
// A null generator means the shared one, whose results repeat after SetRandomSeed.
bool IsRandomSuccess(float percent, std::string_view /*logChannel*/, ls::random::Generator* random) {
  return chance(random ? *random : randomCommonHelper(), percent);
}

// Gives 0 for a max of zero or less, so a caller indexing a list must check that it is not empty
// first.
int32_t GetRandomIndex(int32_t max, ls::random::Generator* random) {
  return (random ? *random : randomCommonHelper()).range(0, max);
}

// --- clamping ---------------------------------------------------------------------------------

namespace {
template <class F>
F limit01(F value) {
  // NaN fails both comparisons and comes back unchanged.
  if (value < 0) return 0;
  if (value > 1) return 1;
  return value;
}
template <class F>
F limitRange(F min, F max, F value) {
  // Both tests run in order, so max wins when the bounds are crossed: min 10, max 5, value 7
  // becomes 10 and then 5.
  if (value < min) value = min;
  if (value > max) value = max;
  return value;
}
}  // namespace

float Claim01(float value) {
  return limit01(value);
}
double Claim01(double value) {
  return limit01(value);
}
float ClaimRange(float min, float max, float value) {
  return limitRange(min, max, value);
}
double ClaimRange(double min, double max, double value) {
  return limitRange(min, max, value);
}

// --- creating objects by type name -----------------------------------------------------------

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<detail::CreatableType> types;  // in registration order: the first match wins
};
Registry& registry() {
  // Built on first use, so types can register during static initialization in any order.
  static Registry r;
  return r;
}

// "TzShare.Battle.Foo" gives "Foo". The result is a view into the argument and must not outlive
// it.
std::string_view shortName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

CreatedObject makeComponent(const ls::ComponentType& ct, std::string_view name,
                            const std::vector<std::any>& argus) {
  if (!argus.empty() || !ct.create)
    throw std::invalid_argument("GetInstance: component type '" + std::string(name) +
                                "' has no constructor taking " + std::to_string(argus.size()) + " arguments");
  ls::Component* c = ct.create();
  // The deleter captures the typed pointer because a void pointer cannot be deleted.
  std::shared_ptr<void> owner(static_cast<void*>(c), [c](void*) { delete c; });
  return CreatedObject(std::move(owner), typeid(*c), c);
}
}  // namespace

void detail::registerCreatable(CreatableType type) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& t : r.types)
    if (t.fullName == type.fullName) {
      // Replacing in place keeps the type's position, which decides between types sharing a short
      // name.
      t = std::move(type);
      return;
    }
  r.types.push_back(std::move(type));
}

// Tries the exact registered name, the registered short name, then the engine's component types in
// the same two steps. An unknown name gives an empty object; a known type that cannot take the
// arguments throws.
CreatedObject GetInstance(std::string_view strFullyQualifiedName, const std::vector<std::any>& argus) {
  std::optional<detail::CreatableType> found;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& t : r.types)
      if (t.fullName == strFullyQualifiedName) {
        // Copied, because the entry may be replaced or moved by another registration once the lock
        // is released.
        found = t;
        break;
      }
    if (!found) {
      // Runs only after the whole exact search has failed, so an earlier type with the same last
      // part cannot hide an exact match.
      const std::string_view wanted = shortName(strFullyQualifiedName);
      for (const auto& t : r.types)
        if (shortName(t.fullName) == wanted) {
          found = t;
          break;
        }
    }
  }
  if (found) {
    // Made outside the lock: a constructor may itself create objects by name.
    if (argus.empty() && found->makeDefault) return CreatedObject(found->makeDefault(), *found->type);
    if (!argus.empty() && found->makeWithArgs) return CreatedObject(found->makeWithArgs(argus), *found->type);
    throw std::invalid_argument("GetInstance: type '" + found->fullName + "' has no constructor taking " +
                                std::to_string(argus.size()) + " arguments");
  }
  if (const ls::ComponentType* ct = ls::detail::findType(strFullyQualifiedName))
    return makeComponent(*ct, strFullyQualifiedName, argus);
  if (const ls::ComponentType* ct = ls::detail::findType(shortName(strFullyQualifiedName)))
    return makeComponent(*ct, strFullyQualifiedName, argus);
  return {};
}

std::string GetFullNameBattleClass(std::string_view className) {
  return "TzShare.Battle." + std::string(className);
}

}  // namespace longshot::CommonHelper
