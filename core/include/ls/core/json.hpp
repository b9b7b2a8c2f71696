#pragma once
// The JSON record mapper, on nlohmann::ordered_json (keys keep declaration order).
//
// Rules, shared by the wire and the content files:
//  - a described record is a JSON object whose keys are its field names, in declaration order;
//  - integers and enumerations are JSON numbers; text is a string; absent text
//    (std::optional<std::string> without a value) and absent records are `null`;
//  - reading skips keys the record does not declare, leaves missing keys at their defaults,
//    and reports the first value of a wrong type or out of range as an error;
//  - a text that is the literal `null` reads as "no record" (an empty optional).
//
// Texts are read by ls/core/json_reader.hpp, which applies these rules while parsing; the
// tree codecs here serve trees already parsed (content files) and the writer.
//
// Other layers add codecs for their own types by specialising ls::json::Codec<T> with
//   static void write(Json& out, const T& value);
//   static bool read(const Json& in, T& value, ReadContext& ctx);   // false after ctx.fail(...)
// The codecs of the rules above carry kCoreRules; the text reader applies those rules itself
// and hands every other type its value as a tree.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "ls/core/fields.hpp"

namespace ls::json {

using Json = nlohmann::ordered_json;

/// Carries the first error of a read and the key path that led to it. The engine derives
/// from it to resolve references between objects of a content file.
class ReadContext {
 public:
  virtual ~ReadContext() = default;

  /// Records an error (the first one wins) and returns false for `return ctx.fail(...)`.
  bool fail(std::string_view message) {
    if (error_.empty()) {
      error_ = path_.empty() ? std::string(message) : path_ + ": " + std::string(message);
    }
    return false;
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  /// Scoped key path for error messages ("frames[3].tick").
  class Scope {
   public:
    Scope(ReadContext& ctx, std::string_view key) : ctx_(ctx), size_(ctx.path_.size()) {
      if (!ctx.path_.empty() && key.front() != '[') ctx.path_ += '.';
      ctx.path_ += key;
    }
    ~Scope() { ctx_.path_.resize(size_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ReadContext& ctx_;
    size_t size_;
  };

 private:
  std::string error_;
  std::string path_;
};

template <class T, class Enable = void>
struct Codec;

// --- scalars -------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, bool v) { out = v; }
  static bool read(const Json& in, bool& v, ReadContext& ctx) {
    if (!in.is_boolean()) return ctx.fail("expected true or false");
    v = in.get<bool>();
    return true;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, T v) { out = v; }
  static bool read(const Json& in, T& v, ReadContext& ctx) {
    if (in.is_number_unsigned()) {
      const auto u = in.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return ctx.fail("integer out of range");
      v = static_cast<T>(u);
      return true;
    }
    if (in.is_number_integer()) {
      const auto s = in.get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            s > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return ctx.fail("integer out of range");
      } else {
        if (s < 0) return ctx.fail("integer out of range");
      }
      v = static_cast<T>(s);
      return true;
    }
    return ctx.fail("expected an integer");
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, T v) { out = v; }
  static bool read(const Json& in, T& v, ReadContext& ctx) {
    if (!in.is_number()) return ctx.fail("expected a number");
    v = in.get<T>();
    return true;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_enum_v<T>>> {
  static constexpr bool kCoreRules = true;
  using U = std::underlying_type_t<T>;
  static void write(Json& out, T v) { out = static_cast<U>(v); }
  static bool read(const Json& in, T& v, ReadContext& ctx) {
    U u{};
    if (!Codec<U>::read(in, u, ctx)) return false;
    v = static_cast<T>(u);
    return true;
  }
};

/// Plain text. `null` reads as the empty text (use std::optional<std::string> where absent
/// text must stay distinguishable).
template <>
struct Codec<std::string> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, const std::string& v) { out = v; }
  static bool read(const Json& in, std::string& v, ReadContext& ctx) {
    if (in.is_null()) {
      v.clear();
      return true;
    }
    if (!in.is_string()) return ctx.fail("expected a string");
    v = in.get_ref<const std::string&>();
    return true;
  }
};

// --- containers ----------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out = nullptr;
    }
  }
  static bool read(const Json& in, std::optional<T>& v, ReadContext& ctx) {
    if (in.is_null()) {
      v.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read(in, value, ctx)) return false;
    v = std::move(value);
    return true;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, const std::vector<T>& v) {
    out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) {
      arr.emplace_back();
      Codec<T>::write(arr.back(), e);
    }
  }
  static bool read(const Json& in, std::vector<T>& v, ReadContext& ctx) {
    if (in.is_null()) {
      v.clear();
      return true;
    }
    if (!in.is_array()) return ctx.fail("expected an array");
    std::vector<T> out;
    out.reserve(in.size());
    size_t i = 0;
    for (const auto& e : in) {
      ReadContext::Scope scope(ctx, "[" + std::to_string(i++) + "]");
      out.emplace_back();
      if (!Codec<T>::read(e, out.back(), ctx)) return false;
    }
    v = std::move(out);
    return true;
  }
};

// --- described records ---------------------------------------------------------------------

template <Described T>
struct Codec<T> {
  static constexpr bool kCoreRules = true;
  static void write(Json& out, const T& v) {
    out = Json::object();
    forEachField<T>([&](const auto& f) {
      Json& slot = out[std::string(f.name)];
      using M = typename std::decay_t<decltype(f)>::member_type;
      Codec<M>::write(slot, v.*(f.member));
    });
  }
  static bool read(const Json& in, T& v, ReadContext& ctx) {
    if (!in.is_object()) return ctx.fail("expected an object");
    bool ok = true;
    forEachField<T>([&](const auto& f) {
      if (!ok) return;
      auto it = in.find(f.name);
      if (it == in.end()) return;  // missing: keep the constructor default
      ReadContext::Scope scope(ctx, f.name);
      using M = typename std::decay_t<decltype(f)>::member_type;
      ok = Codec<M>::read(*it, v.*(f.member), ctx);
    });
    return ok;
  }
};

// --- entry points --------------------------------------------------------------------------

/// The project's JSON text writer: nlohmann's layout (compact with indent < 0, else one key or
/// element a line, indented by `indent` spaces a level) and string escaping (ill-formed UTF-8
/// becomes U+FFFD by the rule of ls/core/utf8.hpp), with numbers that are not whole written by
/// ls/core/float_text.hpp, so that the text is the same bytes on every platform. A whole-valued
/// double keeps a ".0" and reads back as a double; non-finite ones, which JSON cannot hold, are
/// null.
std::string writeText(const Json& value, int indent = -1);

template <class T>
Json toJson(const T& v) {
  Json out;
  Codec<T>::write(out, v);
  return out;
}

/// Compact text (no whitespace), keys in declaration order. Ill-formed UTF-8 in a text
/// becomes U+FFFD by the rule of ls/core/utf8.hpp, as the reader repairs it.
template <class T>
std::string toText(const T& v) {
  return writeText(toJson(v));
}

/// Outcome of reading a record from text: `record` is empty when the text was `null`.
template <class T>
struct ReadResult {
  std::optional<T> record;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

template <class T>
bool fromJson(const Json& in, T& out, ReadContext& ctx) {
  return Codec<T>::read(in, out, ctx);
}

}  // namespace ls::json
