#pragma once
// The general members of CommonHelper. Its codec and hashing members live beside the payload
// codec, in ls/wire/codec_helpers.hpp: code that needs them includes that header and links
// longshot::wire itself; util does not depend on the wire.
//
// Sections: shared generator and seeds, whole numbers, flag bits, chance tests and random
// indices, clamping, creating objects by type name.
//
// "Decimal" numbers are long double here (64-bit mantissa, about 19 significant digits): the
// helpers only truncate them, so a fixed-point decimal type would add nothing.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ls/util/random.hpp"

namespace ls {
class Component;
}

namespace longshot::CommonHelper {

// --- shared generator and seeds --------------------------------------------------------------

/// The shared generator, which is the runtime's (ls::random::global()): seeded from the clock
/// at start-up, so that one seed repeats every draw of a battle. Main thread only.
ls::random::Generator& randomCommonHelper();
/// Restarts the shared generator from a fresh random identifier's hash code.
void SetRandomSeedForEachBattle();
/// Restarts the shared generator from `seed` (its unsigned bits), as GlobalRandom::InitState.
void SetRandomSeed(int32_t seed);

// --- whole numbers ---------------------------------------------------------------------------

/// Truncated toward zero; throws std::overflow_error outside the 32-bit range (or for NaN).
int32_t Round(long double p);
/// Truncated toward zero. Outside the 32-bit range the result saturates (NaN gives 0): a limit
/// the caller must respect, but never undefined behaviour.
int32_t Round(float p);
/// Rounded to 15 significant digits first (so 2.9999999999999996 gives 3), then truncated
/// toward zero; throws std::overflow_error outside the 32-bit range (or for NaN/infinity).
int32_t Round(double p);

// --- flag bits (the index is taken modulo the word size, as a bit mask) ----------------------

int32_t RaiseFlag(int32_t giatri, int32_t flag_idx);
int32_t DownFlag(int32_t giatri, int32_t flag_idx);
bool CheckFlag(int32_t giatri, int32_t flag_idx);
int64_t RaiseFlagLong(int64_t giatri, int32_t flag_idx);
int64_t DownFlagLong(int64_t giatri, int32_t flag_idx);
bool CheckFlagLong(int64_t giatri, int32_t flag_idx);

// --- chance tests and random indices ---------------------------------------------------------

/// `percent` on a scale of 0 to 100: <= 0 fails, >= 100 succeeds, otherwise succeeds when a
/// draw r in 0..99 has r <= percent (so 50 succeeds 51 times in 100). NaN fails.
bool IsRandomSuccess(ls::random::Generator& random, float percent);
bool IsRandomSuccess(ls::random::Generator& random, double percent);
/// The same with `random`, or the shared generator when it is null. `logChannel` is unused.
bool IsRandomSuccess(float percent, std::string_view logChannel = {},
                     ls::random::Generator* random = nullptr);
/// An integer in [0, max) from `random` or the shared generator; 0 for max <= 0.
int32_t GetRandomIndex(int32_t max, ls::random::Generator* random = nullptr);

// --- clamping ---------------------------------------------------------------------------------

/// Limited to [0, 1]; NaN comes back unchanged.
float Claim01(float value);
double Claim01(double value);
/// Raised to `min`, then lowered to `max`: with min > max every value >= max gives max.
float ClaimRange(float min, float max, float value);
double ClaimRange(double min, double max, double value);

// --- creating objects by type name -----------------------------------------------------------

/// An object made by GetInstance: owns it and remembers its type.
class CreatedObject {
 public:
  CreatedObject() = default;
  CreatedObject(std::shared_ptr<void> object, const std::type_info& type, ls::Component* component = nullptr)
      : object_(std::move(object)), type_(&type), component_(component) {}

  explicit operator bool() const { return object_ != nullptr; }
  const std::type_info& type() const { return *type_; }
  /// The object as a T: its exact type, or for components any base class; null otherwise.
  template <class T>
  std::shared_ptr<T> as() const {
    if (!object_) return nullptr;
    if (*type_ == typeid(T)) return std::static_pointer_cast<T>(object_);
    if constexpr (std::is_polymorphic_v<T>) {
      if (component_)
        if (T* t = dynamic_cast<T*>(component_)) return std::shared_ptr<T>(object_, t);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<void> object_;
  const std::type_info* type_ = &typeid(void);
  ls::Component* component_ = nullptr;
};

namespace detail {
struct CreatableType {
  std::string fullName;
  const std::type_info* type = nullptr;
  std::function<std::shared_ptr<void>()> makeDefault;                               // may be empty
  std::function<std::shared_ptr<void>(const std::vector<std::any>&)> makeWithArgs;  // may be empty
};
void registerCreatable(CreatableType type);
}  // namespace detail

/// Makes T creatable by GetInstance under `fullName` ("Game.Battle.Bomb"); also found by its
/// short name (after the last '.'). T needs a default constructor, a constructor taking
/// `const std::vector<std::any>&`, or both. Registering a name again replaces the entry.
template <class T>
void registerType(std::string fullName) {
  constexpr bool byDefault = std::is_default_constructible_v<T>;
  constexpr bool byArgs = std::is_constructible_v<T, const std::vector<std::any>&>;
  static_assert(byDefault || byArgs,
                "registerType needs a default constructor or one taking const std::vector<std::any>&");
  detail::CreatableType ct;
  ct.fullName = std::move(fullName);
  ct.type = &typeid(T);
  if constexpr (byDefault)
    ct.makeDefault = [] { return std::static_pointer_cast<void>(std::make_shared<T>()); };
  if constexpr (byArgs)
    ct.makeWithArgs = [](const std::vector<std::any>& a) {
      return std::static_pointer_cast<void>(std::make_shared<T>(a));
    };
  detail::registerCreatable(std::move(ct));
}

/// A new object of the named type. Lookup: the full name among registered types, then the
/// short name, then the engine's component registry (by the name, then by the short name).
/// Empty `argus` uses the default constructor, others the argument-list constructor. Empty
/// result when no type is found; std::invalid_argument when the type has no constructor for
/// `argus` (components have only the default one).
CreatedObject GetInstance(std::string_view strFullyQualifiedName, const std::vector<std::any>& argus = {});

/// "TzShare.Battle." followed by `className`.
std::string GetFullNameBattleClass(std::string_view className);

}  // namespace longshot::CommonHelper
